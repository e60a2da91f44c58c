// The project's three float texts, each with the shortest digits that read
// back at the value's own width (f32 or f64).
//
//   document(x)  JSON documents and protocol JSON. Plain decimal when
//                1e-5 <= |x| < 1e16 (f64) or 1e-6 <= |x| < 1e13 (f32), else
//                exponent form ("1e16", "1.5e-7", "-2.5e-10": no "+", no
//                leading zeros). Whole numbers keep ".0" ("120.0"); zero is
//                "0.0" ("-0.0"); non-finite values give "null".
//   debug(x)     the `{:?}` form: plain decimal when 1e-4 <= |x| < 1e16 or x is
//                zero, else exponent form; whole numbers keep ".0" ("1.0",
//                "-0.0", "1e-5", "1e16"); "NaN", "inf", "-inf".
//   display(x)   the `{}` form: plain decimal, never an exponent, no ".0" on
//                whole numbers ("1", "0.1", "-0", "100000000000000000000");
//                "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace velmora::float_text {

std::string document(double x);
std::string document(float x);
void append_document(std::string& out, double x);
void append_document(std::string& out, float x);

std::string debug(double x);
std::string debug(float x);

std::string display(double x);
std::string display(float x);

}  // namespace velmora::float_text
