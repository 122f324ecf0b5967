/*
 * Gives the method a value type with named constants for nine standard methods and a std::hash
 * that agrees with ==, so methods can key unordered containers.
 */
#pragma once
// The HTTP method of a request: any text, compared case-sensitively.

#include <functional>
#include <string>

namespace kyrel {

struct HTTPMethod {
    std::string rawValue;

    // Explicit, so a plain string never turns into a method unnoticed; "get" and "GET" are two
    // different methods.
    explicit HTTPMethod(std::string raw) : rawValue(std::move(raw)) {}

    bool operator==(const HTTPMethod& other) const = default;

    static const HTTPMethod connect;
    static const HTTPMethod delete_;
    static const HTTPMethod get;
    static const HTTPMethod head;
    static const HTTPMethod options;
    static const HTTPMethod patch;
    static const HTTPMethod post;
    static const HTTPMethod put;
    static const HTTPMethod trace;
};

// Inline variables, so each constant is one object shared by all translation units.
inline const HTTPMethod HTTPMethod::connect{"CONNECT"};
inline const HTTPMethod HTTPMethod::delete_{"DELETE"};
inline const HTTPMethod HTTPMethod::get{"GET"};
inline const HTTPMethod HTTPMethod::head{"HEAD"};
inline const HTTPMethod HTTPMethod::options{"OPTIONS"};
inline const HTTPMethod HTTPMethod::patch{"PATCH"};
inline const HTTPMethod HTTPMethod::post{"POST"};
inline const HTTPMethod HTTPMethod::put{"PUT"};
inline const HTTPMethod HTTPMethod::trace{"TRACE"};

}  // namespace kyrel

template <>
struct std::hash<kyrel::HTTPMethod> {
    // Hashes the same text that == compares, so equal methods always hash alike.
    std::size_t operator()(const kyrel::HTTPMethod& m) const noexcept {
        return std::hash<std::string>{}(m.rawValue);
    }
};
