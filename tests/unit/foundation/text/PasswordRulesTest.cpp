/*
 * Runs a table of passwords through the three rule checks, selected by Apply, and tests the
 * boundaries of length, character classes and input size. From the rows, Strong needs an
 * upper-case letter, a lower-case letter, a digit and a special character within the length range;
 * Medium accepts two classes such as letters with digits or specials with a digit; Weak accepts
 * any one class. A space counts toward length but is in no class, and a line break fails every
 * rule.
 */
#include "foundation/text/PasswordRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum Rule { Strong, Medium, Weak };

bool Apply(Rule rule, const std::string& p, int min, int max) {
    switch (rule) {
        case Strong:
            return IsStrongPassword(p, min, max);
        case Medium:
            return IsMediumPassword(p, min, max);
        case Weak:
            return IsWeakPassword(p, min, max);
    }
    // Reached only for a value outside the enum; every listed rule returns above.
    return false;
}

TEST(PasswordRules, Table) {
    struct Case {
        std::string password;
        Rule rule;
        int min, max;
        bool passes;
    };
    // "Abcdef1!" is 8 long, so it fails 9..15; 16 characters fail a maximum of 15; non-ASCII bytes
    // are allowed but are not special; a reversed range, a negative minimum and an empty password
    // all fail.
    const Case cases[] = {
        {"Abcdef1!", Strong, 8, 16, true},
        {"Abcdef1!", Strong, 9, 15, false},
        {"Abcdefg1!", Strong, 8, 16, true},
        {"Abcdefg1!", Strong, 9, 15, true},
        {"abcdef12", Medium, 6, 15, true},
        {"abcdef12", Strong, 8, 16, false},
        {"123456", Medium, 6, 15, false},
        {"123456", Weak, 6, 15, true},
        {"abcde", Weak, 6, 15, false},
        {"      a", Weak, 6, 15, true},
        {"       ", Weak, 6, 15, false},  // spaces alone hold none of the classes
        {"Abcdefghijk1!xyz", Strong, 9, 15, false},
        {"Abcdefghijk1!xyz", Medium, 6, 15, false},
        {"Abcdefghijk1!xyz", Weak, 6, 15, false},
        {"Abcdefghijk1!xyz", Strong, 8, 16, true},
        {"ABCDEFG1!", Strong, 8, 16, false},  // no lower-case letter
        {"abcdefg1!", Strong, 8, 16, false},  // no upper-case letter
        {"Abcdefgh!", Strong, 8, 16, false},  // no digit
        {"Abcdefg12", Strong, 8, 16, false},  // no special character
        {"Abcd fg1 ", Strong, 8, 16, false},  // a space is not special
        {"Abc 12!xyz", Strong, 8, 16, true},  // but may appear
        {"Abcdefg1\xC3\xA9", Strong, 8, 16, false},
        {"Abcdef1!\xC3\xA9", Strong, 8, 16, true},
        {"Abc\n12!xyz", Strong, 8, 16, false},  // the dot takes no line break
        {"!!!!!!1", Medium, 6, 15, true},
        {"abc\n123", Medium, 6, 15, false},
        {"Abcdef1!", Strong, 16, 8, false},  // an impossible range
        {"Abcdef1!", Strong, -1, 16, false},
        {"", Weak, 0, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.password << "\" rule " << c.rule << " " << c.min << ".." << c.max);
        EXPECT_EQ(Apply(c.rule, c.password, c.min, c.max), c.passes);
    }
}

TEST(PasswordRules, EverySpecialCharacterCounts) {
    // Every listed punctuation character counts as special for all three rules.
    for (char special : std::string("`~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?")) {
        const std::string p = std::string("Abcdefg1") + special;
        EXPECT_TRUE(IsStrongPassword(p, 8, 16)) << p;
        EXPECT_TRUE(IsMediumPassword(std::string("1") + special, 2, 15)) << special;
        EXPECT_TRUE(IsWeakPassword(std::string(1, special), 1, 15)) << special;
    }
}

TEST(PasswordRules, LongInputIsRefusedQuietly) {
    // Over 200000 characters is far above any maximum here, so both rules return false.
    const std::string huge = "Aa1!" + std::string(200000, 'x');
    EXPECT_FALSE(IsStrongPassword(huge, 8, 16));
    EXPECT_FALSE(IsWeakPassword(huge, 6, 15));
}

}  // namespace
