#include "json_node.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tsgen {

void JsonNode::Fail(std::string_view what) const {
    throw DescriptionError((path_.empty() ? std::string("description") : path_) + ": " +
                           std::string(what));
}

bool JsonNode::Has(std::string_view key) const {
    return j_.is_object() && j_.contains(key);
}

JsonNode JsonNode::At(std::string_view key) const {
    if (!j_.is_object()) Fail("expected an object");
    std::string p = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    auto it = j_.find(key);
    if (it == j_.end()) throw DescriptionError(p + ": missing");
    return JsonNode(*it, p);
}

std::optional<JsonNode> JsonNode::Get(std::string_view key) const {
    if (!j_.is_object()) Fail("expected an object");
    if (!j_.contains(key)) return std::nullopt;
    return At(key);
}

void JsonNode::OnlyKeys(std::initializer_list<std::string_view> allowed) const {
    if (!j_.is_object()) Fail("expected an object");
    for (auto it = j_.begin(); it != j_.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
            std::string p = path_.empty() ? it.key() : path_ + "." + it.key();
            throw DescriptionError(p + ": unknown field");
        }
    }
}

size_t JsonNode::Size() const {
    if (!j_.is_array()) Fail("expected an array");
    return j_.size();
}

JsonNode JsonNode::Item(size_t i) const {
    if (!j_.is_array() || i >= j_.size()) Fail("expected an array");
    return JsonNode(j_[i], path_ + "[" + std::to_string(i) + "]");
}

uint64_t JsonNode::Uint(uint64_t max) const {
    uint64_t v = 0;
    if (j_.is_number_unsigned()) {
        v = j_.get<uint64_t>();
    } else if (j_.is_number_integer()) {
        if (j_.get<int64_t>() < 0) Fail("must not be negative");
        v = static_cast<uint64_t>(j_.get<int64_t>());
    } else if (j_.is_string()) {
        const std::string& s = j_.get_ref<const std::string&>();
        bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        if (!hex) Fail("expected a number");
        for (size_t i = 2; i < s.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i])) || v > (UINT64_MAX >> 4))
                Fail("expected a number");
            v = v * 16 + static_cast<uint64_t>(std::stoi(std::string(1, s[i]), nullptr, 16));
        }
    } else {
        Fail("expected a number");
    }
    if (v > max) Fail("out of range (at most " + std::to_string(max) + ")");
    return v;
}

int64_t JsonNode::Int(int64_t min, int64_t max) const {
    if (!j_.is_number_integer()) Fail("expected a whole number");
    int64_t v = j_.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(j_.get<uint64_t>(), INT64_MAX))
                                        : j_.get<int64_t>();
    if (v < min || v > max)
        Fail("out of range (" + std::to_string(min) + ".." + std::to_string(max) + ")");
    return v;
}

double JsonNode::Number(double min, double max) const {
    if (!j_.is_number()) Fail("expected a number");
    double v = j_.get<double>();
    if (!std::isfinite(v) || v < min || v > max) Fail("out of range");
    return v;
}

bool JsonNode::Bool() const {
    if (!j_.is_boolean()) Fail("expected true or false");
    return j_.get<bool>();
}

std::string JsonNode::String() const {
    if (!j_.is_string()) Fail("expected a string");
    return j_.get<std::string>();
}

Bytes JsonNode::Hex() const {
    std::string s = String();
    Bytes out;
    int hi = -1;
    for (char c : s) {
        if (c == ' ' || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("expected hexadecimal bytes");
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) Fail("odd number of hexadecimal digits");
    return out;
}

uint32_t JsonNode::Ipv4() const {
    std::string s = String();
    uint32_t ip = 0;
    int parts = 0;
    size_t pos = 0;
    for (;;) {
        size_t end = s.find('.', pos);
        std::string part = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        bool digits = !part.empty() && part.size() <= 3 &&
                      std::all_of(part.begin(), part.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (!digits || std::stoi(part) > 255 || ++parts > 4) Fail("expected an IPv4 address");
        ip = ip << 8 | static_cast<uint32_t>(std::stoi(part));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (parts != 4) Fail("expected an IPv4 address");
    return ip;
}

uint64_t JsonNode::Uint(std::string_view key, uint64_t max, uint64_t def) const {
    auto n = Get(key);
    return n ? n->Uint(max) : def;
}

double JsonNode::Number(std::string_view key, double min, double max, double def) const {
    auto n = Get(key);
    return n ? n->Number(min, max) : def;
}

bool JsonNode::Bool(std::string_view key, bool def) const {
    auto n = Get(key);
    return n ? n->Bool() : def;
}

std::string JsonNode::String(std::string_view key, std::string def) const {
    auto n = Get(key);
    return n ? n->String() : def;
}

}  // namespace tsgen
