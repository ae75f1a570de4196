// The control table's checks on small records (each fault the checks exist for, caught at compile
// time) and its limiting rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/control_table.hpp"

namespace {

using namespace util::controls;

struct Inner {
    float x = 0.0f;
    float y = 0.0f;
};
struct Record {
    float gain = 2.0f;
    float mix = 0.5f;
    bool on = true;
    Inner inner;  // a nested record is one field
};

static_assert(kFieldCount<Inner> == 2);
static_assert(kFieldCount<Record> == 4);

constexpr std::array<Field<Record>, 4> kGood{{
    number("gain", &Record::gain, 1.0f, 3.0f, "Gain"),
    number("mix", &Record::mix, 0.0f, 1.0f, "Mix", Scale::Logarithmic),
    flag("on", &Record::on, "On"),
    other<Record>("inner"),
}};
static_assert(lists_every_field_once(kGood) && keys_unique(kGood) && defaults_in_range(kGood) &&
              every_control_labelled(kGood));
static_assert(field_of(kGood, &Record::mix).logarithmic && field_of(kGood, &Record::on).label == "On");

constexpr std::array<Field<Record>, 3> kMissingOne{{kGood[0], kGood[1], kGood[2]}};
static_assert(!lists_every_field_once(kMissingOne));
constexpr std::array<Field<Record>, 4> kMemberTwice{{kGood[0], number("mix", &Record::gain, 0.0f, 3.0f), kGood[2], kGood[3]}};
static_assert(!lists_every_field_once(kMemberTwice));
constexpr std::array<Field<Record>, 4> kKeyTwice{{kGood[0], number("gain", &Record::mix, 0.0f, 1.0f), kGood[2], kGood[3]}};
static_assert(!keys_unique(kKeyTwice));
constexpr std::array<Field<Record>, 4> kDefaultOutside{{number("gain", &Record::gain, 2.5f, 3.0f), kGood[1], kGood[2], kGood[3]}};
static_assert(!defaults_in_range(kDefaultOutside));
constexpr std::array<Field<Record>, 4> kEmptyRange{{number("gain", &Record::gain, 2.0f, 2.0f), kGood[1], kGood[2], kGood[3]}};
static_assert(!defaults_in_range(kEmptyRange));
constexpr std::array<Field<Record>, 4> kUnlabelled{{number("gain", &Record::gain, 1.0f, 3.0f), kGood[1], kGood[2], kGood[3]}};
static_assert(!every_control_labelled(kUnlabelled));

TEST(ControlTable, LimitingTakesTheDefaultForNonFiniteAndTheNearestBoundOtherwise) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float gain, mix, gain_after, mix_after;
    };
    const Case cases[] = {
        {1.5f, 0.25f, 1.5f, 0.25f},  // inside: unchanged
        {0.0f, 7.0f, 1.0f, 1.0f},    // below and above
        {inf, -inf, 2.0f, 0.5f},     // not finite: the defaults, not the bounds
        {nan, 1.0f, 2.0f, 1.0f},     // a bound itself is inside
    };
    for (const Case& c : cases) {
        Record r;
        r.gain = c.gain;
        r.mix = c.mix;
        r.on = false;
        limit(r, kGood);
        EXPECT_EQ(r.gain, c.gain_after) << c.gain;
        EXPECT_EQ(r.mix, c.mix_after) << c.mix;
        EXPECT_FALSE(r.on);  // switches are left alone
    }
    // A zero of either sign at a lower bound of zero is inside and kept as it is.
    Record r;
    r.mix = -0.0f;
    limit(r, kGood);
    EXPECT_TRUE(std::signbit(r.mix));
}

}  // namespace
