/*
 * Writes a JsonValue tree as the pretty layout by recursive descent. write_pretty_json starts
 * write_value at level 0; scalars are written inline, and each array item or object member gets a
 * line break, two spaces per level from indent, then a recursive call one level deeper. Strings go
 * through append_json_string and floats through json_float_text, which callers also use on their
 * own.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace korvel {

namespace {

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void write_number(std::string& out, const JsonNumber& n) {
    switch (n.form) {
        case JsonNumber::Form::Unsigned:
            out += std::to_string(n.u);
            return;
        case JsonNumber::Form::Signed:
            out += std::to_string(n.i);
            return;
        case JsonNumber::Form::Float:
            // json_float_text gives "NaN" or "inf" for these, which JSON cannot hold, so a tree
            // writes them as null.
            out += std::isfinite(n.f) ? json_float_text(n.f) : std::string("null");
            return;
    }
}

void write_value(std::string& out, const JsonValue& v, std::size_t level) {
    switch (v.kind()) {
        case JsonKind::Null:
            out += "null";
            return;
        case JsonKind::Bool:
            // The case was chosen by kind(), so the view here always holds a value.
            out += *v.as_bool() ? "true" : "false";
            return;
        case JsonKind::Number:
            write_number(out, *v.as_number());
            return;
        case JsonKind::String:
            append_json_string(out, *v.as_string());
            return;
        case JsonKind::Array: {
            const auto& items = *v.as_array();
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                // The first item follows the bracket on a new line, later ones a comma; [1,2] at
                // level 0 gives "[\n  1,\n  2\n]".
                out += i == 0 ? "\n" : ",\n";
                indent(out, level + 1);
                write_value(out, items[i], level + 1);
            }
            out += '\n';
            indent(out, level);
            out += ']';
            return;
        }
        case JsonKind::Object: {
            const auto& members = *v.as_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                out += i == 0 ? "\n" : ",\n";
                indent(out, level + 1);
                append_json_string(out, members[i].first);
                out += ": ";
                write_value(out, members[i].second, level + 1);
            }
            out += '\n';
            indent(out, level);
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string write_pretty_json(const JsonValue& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string json_float_text(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    // The shortest round-trip digits, then laid out by the decimal exponent.
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double:
    // 1080.0 gives "1.08e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    // Keeps only the mantissa digits: "1.08" gives "108", so n is 3.
    for (std::size_t k = i; k < e_at; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    // atoi reads "+03" as 3, so kk is 4 and exp is 1 for 1080.0.
    const int sci_exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    const int kk = sci_exp + 1;   // 10^(kk-1) <= |value| < 10^kk
    const int exp = kk - n;       // |value| = digits * 10^exp
    // Whole numbers: "108" plus one "0" plus ".0" gives "1080.0"; zero gives "0.0".
    if (exp >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(exp), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // Everything else keeps an exponent: 1e16 (kk 17) gives "1e16", 1.5e-7 (kk -6) gives
        // "1.5e-7".
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace korvel
