/*
 * Tests the property readers of orvex::audio_object on an object created in the StandIn fixture.
 * The readers return raw bytes, a fixed 40-byte stream description, a 4-byte scalar, arrays of
 * 32-bit elements and optional strings. Each reader asks for the size before the data. The tests
 * script both replies to check how a changed size is handled, which function an error names, and
 * that every string reference handed over is released.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "orvex/audio_object.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::audio_object;
using namespace orvex::error;
using coreaudio::fourcc;

class OrvexPropertyReaders : public orvex_test::StandIn {
protected:
    // Each test gets a fresh object after the base fixture has set up.
    void SetUp() override {
        StandIn::SetUp();
        object = ca::create_object(ca::ObjectKind::Other);
    }
    uint32_t object = 0;
    // The selector's bytes appear in hex as 0x74657374 in error messages.
    const uint32_t sel = fourcc("test");
    PropertyAddress address() const { return global(sel); }
};

// A zero size gives empty bytes and an empty array without a data query. Only the fixed-size
// description reader fails, expecting 40 bytes and finding 0.
TEST_F(OrvexPropertyReaders, ZeroSizeIsAnEmptyPayload) {
    ca::set_property_bytes(object, address(), {});
    auto data = get_property_data(object, address());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->empty());
    // No data query is made for an empty payload.
    EXPECT_TRUE(ca::calls_of(ca::Call::GetPropertyData).empty());

    auto description = get_property(object, address());
    ASSERT_FALSE(description);
    EXPECT_EQ(description.error(), Error(PropertySizeMismatch{object, sel, 40, 0}));

    auto list = get_property_array(object, address());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// When fewer bytes are written than announced, the result shrinks to what was written, so 12 of 16
// bytes gives three elements. A written size larger than the 16-byte buffer is a mismatch that
// reports both sizes. An announced size of 8 reads just the first two elements.
TEST_F(OrvexPropertyReaders, ShortReplyShortensLongReplyIsAMismatch) {
    ca::set_property_u32_list(object, address(), {1, 2, 3, 4});
    ca::script_reply(object, sel, {.written_size = 12});
    auto shorter = get_property_array(object, address());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(*shorter, (std::vector<uint32_t>{1, 2, 3}));

    // Announced 16 bytes, then claims to have written 24: only the buffer was written.
    ca::script_reply(object, sel, {.written_size = 24});
    auto longer = get_property_data(object, address());
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), Error(PropertySizeMismatch{object, sel, 16, 24}));

    ca::script_reply(object, sel, {.announced_size = 8});
    auto announced_less = get_property_array(object, address());
    ASSERT_TRUE(announced_less);
    EXPECT_EQ(*announced_less, (std::vector<uint32_t>{1, 2}));
}

// Six bytes do not split into 4-byte elements, so the whole read fails rather than dropping the
// trailing two bytes.
TEST_F(OrvexPropertyReaders, ArrayNeedsWholeElements) {
    ca::set_property_bytes(object, address(), {1, 0, 0, 0, 2, 0});
    auto list = get_property_array(object, address());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), Error(PropertySizeNotMultiple{object, sel, 6, 4}));
    EXPECT_EQ(list.error().message(),
              "property 0x74657374 on audio object " + std::to_string(object) +
                  " returned 6 bytes; not divisible by element size 4");

    // The largest 32-bit value comes back unchanged.
    ca::set_property_u32_list(object, address(), {7, 0xFFFFFFFFu});
    EXPECT_EQ(get_property_array(object, address()).value(), (std::vector<uint32_t>{7, 0xFFFFFFFFu}));
}

// memcmp checks all 40 bytes of the stored description. A reply that writes only 36 bytes fails
// against the expected 40.
TEST_F(OrvexPropertyReaders, StreamDescriptionNeedsExactly40Bytes) {
    auto format = ca::float32_format(96000.0, 6);
    ca::set_property_format(object, address(), format);
    auto read = get_property(object, address());
    ASSERT_TRUE(read);
    EXPECT_EQ(std::memcmp(&*read, &format, sizeof format), 0);

    ca::script_reply(object, sel, {.written_size = 36});
    EXPECT_EQ(get_property(object, address()).error(), Error(PropertySizeMismatch{object, sel, 40, 36}));
}

// Eight bytes for a scalar are a mismatch, not truncated to the first four.
TEST_F(OrvexPropertyReaders, ScalarNeedsExactlyFourBytes) {
    ca::set_property_u32(object, address(), 0xABCD1234u);
    EXPECT_EQ(get_property_u32(object, address()).value(), 0xABCD1234u);
    ca::set_property_bytes(object, address(), std::vector<uint8_t>(8, 1));
    EXPECT_EQ(get_property_u32(object, address()).error(), Error(PropertySizeMismatch{object, sel, 4, 8}));
}

// Each injected fault fails one read and names the call that failed, either the size query or the
// data query. An unknown selector and an unknown object both fail at the size query, each with its
// own status.
TEST_F(OrvexPropertyReaders, FailedQueriesNameTheirFunction) {
    ca::set_property_u32(object, address(), 5);
    ca::inject({.call = ca::Call::GetPropertyDataSize, .status = -50, .object = object});
    EXPECT_EQ(get_property_u32(object, address()).error().message(),
              "AudioObjectGetPropertyDataSize failed with OSStatus -50");
    ca::inject({.call = ca::Call::GetPropertyData, .status = coreaudio::kAudioHardwareBadObjectError});
    EXPECT_EQ(get_property_u32(object, address()).error(),
              Error(CoreAudio{"AudioObjectGetPropertyData", OsStatus{560947818}}));
    EXPECT_EQ(get_property_u32(object, global(fourcc("none"))).error(),
              Error(CoreAudio{"AudioObjectGetPropertyDataSize", OsStatus{coreaudio::kAudioHardwareUnknownPropertyError}}));
    EXPECT_EQ(get_property_u32(object + 999, address()).error(),
              Error(CoreAudio{"AudioObjectGetPropertyDataSize", OsStatus{coreaudio::kAudioHardwareBadObjectError}}));
    EXPECT_EQ(get_property_u32(object, address()).value(), 5u);  // each fault was used once
}

// qualifier_size narrows a size to 32 bits: 4294967295 passes, while 4294967296 (2^32) is an
// error. A 3-byte qualifier is accepted and the 4-byte payload still comes back.
TEST_F(OrvexPropertyReaders, QualifierSizeMustFitThirtyTwoBits) {
    EXPECT_EQ(qualifier_size(0).value(), 0u);
    EXPECT_EQ(qualifier_size(4294967295u).value(), 4294967295u);
    EXPECT_EQ(qualifier_size(4294967296u).error(), Error(PropertyPayloadTooLarge{4294967296u}));
    ca::set_property_u32(object, address(), 9);
    const uint8_t qualifier[3] = {1, 2, 3};
    EXPECT_EQ(get_property_data(object, address(), std::span<const uint8_t>(qualifier)).value().size(), 4u);
}

// Non-ASCII text comes back byte for byte, and an empty string stays distinct from an absent one.
// A 4-byte payload where an 8-byte reference is expected is a size mismatch.
TEST_F(OrvexPropertyReaders, StringReferencesAreCopiedAndReleased) {
    ca::set_property_string(object, address(), "Écho – speakers");
    auto text = get_property_optional_nsstring(object, address());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value(), "Écho – speakers");

    ca::set_property_string(object, address(), "");
    EXPECT_EQ(get_property_optional_nsstring(object, address()).value(), std::optional<std::string>(""));

    ca::set_property_string(object, address(), std::nullopt);
    EXPECT_EQ(get_property_optional_nsstring(object, address()).value(), std::nullopt);

    ca::set_property_u32(object, address(), 1);
    EXPECT_EQ(get_property_optional_nsstring(object, address()).error(), Error(PropertySizeMismatch{object, sel, 8, 4}));
    expect_baseline();  // every string handed over was released once
}

// If no text can be taken from the string object, the reader reports a null-object error, and the
// reference is still released.
TEST_F(OrvexPropertyReaders, StringWithoutTextIsANullObjectAndStillReleased) {
    ca::set_property_string(object, address(), "name");
    ca::fail_message("NSString", "UTF8String");
    EXPECT_EQ(get_property_optional_nsstring(object, address()).error(), Error(NullObjectProperty{object, sel}));
    expect_baseline();
}

}  // namespace
