#include "base/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::float_text {
namespace {

// The shortest round-trip digits of a finite non-zero value: value =
// 0.d1d2...dn * 10^kk (so 10^(kk-1) <= |x| < 10^kk).
struct Digits {
    char d[32];
    int n = 0;
    int kk = 0;
    bool negative = false;
};

template <class F>
Digits shortest(F x) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    Digits out;
    if (*p == '-') {
        out.negative = true;
        ++p;
    }
    while (p < end && *p != 'e') {
        if (*p != '.') out.d[out.n++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        std::from_chars(*p == '+' ? p + 1 : p, end, exp);
    }
    out.kk = exp + 1;
    return out;
}

// The digits `debug` and `display` show. The shortest digits are not always
// unique: when the value lies exactly halfway between two candidates of that
// length, those forms take the one with the larger magnitude (the last digit
// goes up), where `document` keeps the even one.
void append_exponent(std::string& out, const Digits& g);

template <class F>
Digits shortest_ties_up(F x) {
    Digits g = shortest(x);
    // The exact decimal expansion of a double ends within 767 significant digits.
    char buf[800];
    auto res =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(x), std::chars_format::scientific, 780);
    const char* p = buf;
    if (*p == '-') ++p;
    char exact[790];
    int n = 0;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p != '.') exact[n++] = *p;
    }
    int exponent = 0;
    if (p < res.ptr) std::from_chars(p[1] == '+' ? p + 2 : p + 1, res.ptr, exponent);
    // A tie: the exact digits after the first g.n are "5" and then only zeros.
    if (exponent + 1 != g.kk || n <= g.n || exact[g.n] != '5') return g;
    for (int i = g.n + 1; i < n; ++i) {
        if (exact[i] != '0') return g;
    }
    Digits up = g;
    std::memcpy(up.d, exact, static_cast<std::size_t>(g.n));
    int i = g.n - 1;
    while (i >= 0 && up.d[i] == '9') up.d[i--] = '0';
    if (i < 0) {
        up.d[0] = '1';
        up.n = 1;
        ++up.kk;
    } else {
        ++up.d[i];
    }
    while (up.n > 1 && up.d[up.n - 1] == '0') --up.n;
    // Take the upper candidate only when it reads back as the same value.
    std::string text;
    append_exponent(text, up);
    F back{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    if (r.ec != std::errc() || back != x) return g;
    return up;
}

void append_plain(std::string& out, const Digits& g, bool keep_point_zero) {
    if (g.negative) out += '-';
    if (g.kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-g.kk), '0');
        out.append(g.d, static_cast<std::size_t>(g.n));
    } else if (g.kk >= g.n) {
        out.append(g.d, static_cast<std::size_t>(g.n));
        out.append(static_cast<std::size_t>(g.kk - g.n), '0');
        if (keep_point_zero) out += ".0";
    } else {
        out.append(g.d, static_cast<std::size_t>(g.kk));
        out += '.';
        out.append(g.d + g.kk, static_cast<std::size_t>(g.n - g.kk));
    }
}

void append_exponent(std::string& out, const Digits& g) {
    if (g.negative) out += '-';
    out += g.d[0];
    if (g.n > 1) {
        out += '.';
        out.append(g.d + 1, static_cast<std::size_t>(g.n - 1));
    }
    out += 'e';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, g.kk - 1);
    out.append(buf, r.ptr);
}

template <class F>
void append_document_impl(std::string& out, F x, int low_kk, int high_kk) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (x == 0) {
        out += std::signbit(x) ? "-0.0" : "0.0";
        return;
    }
    Digits g = shortest(x);
    if (g.kk > low_kk && g.kk <= high_kk) {
        append_plain(out, g, true);
    } else {
        append_exponent(out, g);
    }
}

template <class F>
bool non_finite(std::string& out, F x) {
    if (std::isnan(x)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out = x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

template <class F>
std::string debug_impl(F x) {
    std::string out;
    if (non_finite(out, x)) return out;
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    F a = std::fabs(x);
    Digits g = shortest_ties_up(x);
    if (a < static_cast<F>(1e-4) || a >= static_cast<F>(1e16)) {
        append_exponent(out, g);
    } else {
        append_plain(out, g, true);
    }
    return out;
}

template <class F>
std::string display_impl(F x) {
    std::string out;
    if (non_finite(out, x)) return out;
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    append_plain(out, shortest_ties_up(x), false);
    return out;
}

}  // namespace

// f64: plain decimal for 1e-5 <= |x| < 1e16, f32: for 1e-6 <= |x| < 1e13.
void append_document(std::string& out, double x) { append_document_impl(out, x, -5, 16); }
void append_document(std::string& out, float x) { append_document_impl(out, x, -6, 13); }

std::string document(double x) {
    std::string s;
    append_document(s, x);
    return s;
}
std::string document(float x) {
    std::string s;
    append_document(s, x);
    return s;
}

std::string debug(double x) { return debug_impl(x); }
std::string debug(float x) { return debug_impl(x); }
std::string display(double x) { return display_impl(x); }
std::string display(float x) { return display_impl(x); }

}  // namespace velmora::float_text
