// Address texts and how the strict reader takes them. The unit test runs the
// table and checks that the fuzz seeds in corpus/ are exactly its texts, one
// file per row, named after the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ipv4cases {

struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::uint32_t> value;
};

inline constexpr Case kCases[] = {
    {"plain", "1.2.3.4", 0x01020304u},
    {"zeros", "0.0.0.0", 0u},
    {"all_ones", "255.255.255.255", 0xffffffffu},
    {"leading_zero_is_decimal", "010.1.1.1", 0x0a010101u},
    {"padded_parts_kept_decimal", "192.168.001.010", 0xc0a8010au},
    {"three_parts", "1.2.3", std::nullopt},
    {"short_form", "10.1", std::nullopt},
    {"five_parts", "1.2.3.4.5", std::nullopt},
    {"trailing_dot", "1.2.3.4.", std::nullopt},
    {"part_above_255", "1.2.3.256", std::nullopt},
    {"sign", "1.2.3.+4", std::nullopt},
    {"minus", "-1.2.3.4", std::nullopt},
    {"leading_blank", " 1.2.3.4", std::nullopt},
    {"trailing_blank", "1.2.3.4 ", std::nullopt},
    {"trailing_newline", "1.2.3.4\n", std::nullopt},
    {"hex", "0x1.2.3.4", std::nullopt},
    {"empty_part", "1..2.3", std::nullopt},
    {"four_digits", "1.2.3.0004", std::nullopt},
    {"commas", "1,2,3,4", std::nullopt},
    {"empty", "", std::nullopt},
    {"nul_inside", std::string_view("1.2.3.4\0", 8), std::nullopt},
    {"fullwidth_digit", "\xef\xbc\x91.2.3.4", std::nullopt},
};

}  // namespace ipv4cases
