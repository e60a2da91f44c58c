// Window geometry in logical pixels: points, sizes, rectangles, per-side edges and
// per-corner values.
#pragma once

namespace velmora::gui {

struct Point {
    float x = 0;
    float y = 0;
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle by its top-left corner and its size.
struct Bounds {
    Point origin;
    Size size;

    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
    // The common part; an empty (zero-sized) rectangle when they do not meet.
    Bounds intersect(const Bounds& o) const {
        const float l = larger(left(), o.left());
        const float t = larger(top(), o.top());
        const float r = larger(l, smaller(right(), o.right()));
        const float b = larger(t, smaller(bottom(), o.bottom()));
        return {{l, t}, {r - l, b - t}};
    }
    bool operator==(const Bounds&) const = default;

private:
    // As std::max and std::min pick (the first of equals), without <algorithm> in every
    // file that names a rectangle.
    static constexpr float larger(float a, float b) { return a < b ? b : a; }
    static constexpr float smaller(float a, float b) { return b < a ? b : a; }
};

// Per-side values in the order top, right, bottom, left.
template <class T>
struct Edges {
    T top{};
    T right{};
    T bottom{};
    T left{};
    static Edges all(T v) { return {v, v, v, v}; }
    bool operator==(const Edges&) const = default;
};

// Per-corner values in the order top-left, top-right, bottom-right, bottom-left.
template <class T>
struct Corners {
    T top_left{};
    T top_right{};
    T bottom_right{};
    T bottom_left{};
    static Corners all(T v) { return {v, v, v, v}; }
    bool operator==(const Corners&) const = default;
};

}  // namespace velmora::gui
