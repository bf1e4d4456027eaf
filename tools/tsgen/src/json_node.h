#pragma once
// Reading a description's JSON with the path of every value at hand, so each error names the
// field it is about ("services[2].streams[0].type: expected a number"). Errors are thrown as
// DescriptionError inside the parser and turned into a Result at its boundary.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tsgen/bytes.h"

namespace tsgen {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonNode {
public:
    JsonNode(const nlohmann::json& j, std::string path) : j_(j), path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    [[noreturn]] void Fail(std::string_view what) const;

    bool Has(std::string_view key) const;
    JsonNode At(std::string_view key) const;  // fails when missing
    std::optional<JsonNode> Get(std::string_view key) const;
    // Fails on any key outside `allowed`, so misspelt fields do not pass unnoticed.
    void OnlyKeys(std::initializer_list<std::string_view> allowed) const;

    bool IsObject() const { return j_.is_object(); }
    bool IsArray() const { return j_.is_array(); }
    bool IsString() const { return j_.is_string(); }
    size_t Size() const;  // array length; fails when not an array
    JsonNode Item(size_t i) const;

    // Integers may be written as JSON numbers or as "0x..." strings.
    uint64_t Uint(uint64_t max) const;
    int64_t Int(int64_t min, int64_t max) const;
    double Number(double min, double max) const;
    bool Bool() const;
    std::string String() const;
    Bytes Hex() const;  // "11 4e 2d" or "114e2d"
    uint32_t Ipv4() const;

    // Field shortcuts with a default when the key is absent.
    uint64_t Uint(std::string_view key, uint64_t max, uint64_t def) const;
    double Number(std::string_view key, double min, double max, double def) const;
    bool Bool(std::string_view key, bool def) const;
    std::string String(std::string_view key, std::string def) const;

private:
    const nlohmann::json& j_;
    std::string path_;
};

}  // namespace tsgen
