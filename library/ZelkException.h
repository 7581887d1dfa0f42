// The status record thrown by the library and the implementation layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zelk {

// Five argument texts that fill the "%s" placeholders of a message template, in order.
struct ErrorArguments {
    static constexpr std::size_t kCount = 5;

    std::array<std::string, kCount> texts{};

    ErrorArguments() = default;
    explicit ErrorArguments(std::string argument1, std::string argument2 = {},
                            std::string argument3 = {}, std::string argument4 = {},
                            std::string argument5 = {})
        : texts{std::move(argument1), std::move(argument2), std::move(argument3),
                std::move(argument4), std::move(argument5)} {}

    // Index 0 is argument 1.
    const std::string& operator[](std::size_t index) const { return texts[index]; }
    std::string& operator[](std::size_t index) { return texts[index]; }

    void Clear() {
        for (std::string& text : texts) {
            text.clear();
        }
    }

    bool operator==(const ErrorArguments&) const = default;
};

// A status code with its formatted message and argument texts. Thrown by value, caught by
// reference; deliberately not derived from std::exception.
struct ZelkException {
    std::int32_t code = 0;
    std::string message;
    ErrorArguments arguments;

    ZelkException() = default;
    ZelkException(std::int32_t code, std::string message)
        : code(code), message(std::move(message)) {}
    ZelkException(std::int32_t code, std::string message, ErrorArguments arguments)
        : code(code), message(std::move(message)), arguments(std::move(arguments)) {}

    std::int32_t GetCode() const { return code; }
    std::string GetMessage() const { return message; }
};

}  // namespace zelk
