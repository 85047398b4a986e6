/*
 * Tests the CommandArgs readers. Each reader looks up a key in a JSON body by its exact name and
 * returns a typed value, or throws CommandError with a fixed text. Key problems read "command C
 * missing required key K". Value problems read "invalid args `K` for command `C`: " followed by
 * either "invalid type" (wrong JSON kind) or "invalid value" (right kind, out of range), the value
 * as found, and the expected type. The `_or_null` readers return nullopt for a null or absent key,
 * but still throw for a present value of the wrong kind.
 */
#include "lib/args.hpp"

#include <gtest/gtest.h>

#include <string>

using keyloft::CommandArgs;
using keyloft::CommandError;
using nlohmann::json;

namespace {

// The error text a read throws, or "" when it succeeds.
template <class F>
std::string error_of(F read) {
  // Only CommandError is caught and turned into its text. Any other exception escapes and fails
  // the test.
  try {
    read();
    return "";
  } catch (const CommandError& e) {
    return e.what();
  }
}

// json::parse throws on malformed text, so every body in these tests must be valid JSON.
json parse(const char* text) { return json::parse(text); }

}  // namespace

TEST(CommandArgs, Text) {
  // The body holds a string, an integer, a null and an empty string, so that text() is checked
  // against each kind of value.
  json body = parse(R"({"id":"abc","n":5,"nil":null,"empty":""})");
  CommandArgs args("library_open_saved", body, false);
  EXPECT_EQ(args.text("id"), "abc");
  // An empty string is a present string value, so it is returned rather than reported as a missing
  // key.
  EXPECT_EQ(args.text("empty"), "");
  // A missing key has its own text, with no backticks, which is different from the invalid-args
  // form used for values.
  EXPECT_EQ(error_of([&] { args.text("source"); }), "command library_open_saved missing required key source");
  EXPECT_EQ(error_of([&] { args.text("n"); }),
            "invalid args `n` for command `library_open_saved`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of([&] { args.text("nil"); }),
            "invalid args `nil` for command `library_open_saved`: invalid type: null, expected a string");
}

// Keys are compared byte for byte. Neither a different case ("EngineId") nor a snake_case spelling
// ("engine_id") answers "engineId".
TEST(CommandArgs, KeysAreMatchedExactly) {
  json body = parse(R"({"EngineId":"x","engine_id":"y"})");
  CommandArgs args("c", body, false);
  // For the optional reader, no exact match means absent, so it gives nullopt rather than an
  // error.
  EXPECT_EQ(args.text_or_null("engineId"), std::nullopt);
  EXPECT_EQ(error_of([&] { args.text("engineId"); }), "command c missing required key engineId");
}

TEST(CommandArgs, TextOrNull) {
  // The body covers a string, a null, a float and an array. Only the string is accepted, and an
  // absent key is handled like null.
  json body = parse(R"({"title":"T","nil":null,"n":1.5,"list":[1]})");
  CommandArgs args("c", body, false);
  EXPECT_EQ(args.text_or_null("title"), "T");
  EXPECT_EQ(args.text_or_null("nil"), std::nullopt);
  EXPECT_EQ(args.text_or_null("absent"), std::nullopt);
  EXPECT_EQ(error_of([&] { args.text_or_null("n"); }),
            "invalid args `n` for command `c`: invalid type: floating point `1.5`, expected a string");
  EXPECT_EQ(error_of([&] { args.text_or_null("list"); }),
            "invalid args `list` for command `c`: invalid type: sequence, expected a string");
}

TEST(CommandArgs, Bool) {
  // boolean() accepts only JSON true and false. The string "true" and the integer 1 are not
  // coerced.
  json body = parse(R"({"t":true,"f":false,"s":"true","one":1,"nil":null,"obj":{}})");
  CommandArgs args("audio_set_muted", body, false);
  EXPECT_TRUE(args.boolean("t"));
  EXPECT_FALSE(args.boolean("f"));
  EXPECT_EQ(error_of([&] { args.boolean("s"); }),
            "invalid args `s` for command `audio_set_muted`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of([&] { args.boolean("one"); }),
            "invalid args `one` for command `audio_set_muted`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of([&] { args.boolean("nil"); }),
            "invalid args `nil` for command `audio_set_muted`: invalid type: null, expected a boolean");
  // A JSON object is described as "map".
  EXPECT_EQ(error_of([&] { args.boolean("obj"); }),
            "invalid args `obj` for command `audio_set_muted`: invalid type: map, expected a boolean");
  EXPECT_EQ(error_of([&] { args.boolean("muted"); }), "command audio_set_muted missing required key muted");
}

TEST(CommandArgs, U8) {
  // The u8 range is 0 to 255 inclusive. 300 and -1 are integers, so they are out-of-range "invalid
  // value" errors. 2.5 and even 2.0 are "invalid type" errors, because a number written with a
  // fraction is parsed as floating point and never accepted as an integer.
  json body = parse(R"({"zero":0,"max":255,"over":300,"neg":-1,"frac":2.5,"whole":2.0,"text":"5","nil":null})");
  CommandArgs args("midi_send", body, false);
  EXPECT_EQ(args.u8("zero"), 0);
  EXPECT_EQ(args.u8("max"), 255);
  EXPECT_EQ(error_of([&] { args.u8("over"); }),
            "invalid args `over` for command `midi_send`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8("neg"); }),
            "invalid args `neg` for command `midi_send`: invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8("frac"); }),
            "invalid args `frac` for command `midi_send`: invalid type: floating point `2.5`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8("whole"); }),
            "invalid args `whole` for command `midi_send`: invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8("text"); }),
            "invalid args `text` for command `midi_send`: invalid type: string \"5\", expected u8");
  EXPECT_EQ(error_of([&] { args.u8("nil"); }),
            "invalid args `nil` for command `midi_send`: invalid type: null, expected u8");
  EXPECT_EQ(error_of([&] { args.u8("status"); }), "command midi_send missing required key status");
}

TEST(CommandArgs, U8FromIntegersBuiltInCode) {
  // An initializer list stores 7 as a signed integer, whereas parsing non-negative text stores it
  // as unsigned. This checks that u8 accepts in-range values of both integer kinds.
  json body = {{"signed", 7}, {"neg", -3}};  // stored as signed integers, not parsed
  CommandArgs args("c", body, false);
  EXPECT_EQ(args.u8("signed"), 7);
  EXPECT_EQ(error_of([&] { args.u8("neg"); }),
            "invalid args `neg` for command `c`: invalid value: integer `-3`, expected u8");
}

TEST(CommandArgs, U8OrNull) {
  // u8_or_null applies the same range and type rules as u8. Only null and an absent key ("data2")
  // map to nullopt.
  json body = parse(R"({"d":64,"nil":null,"over":300,"neg":-1,"frac":2.5})");
  CommandArgs args("midi_send", body, false);
  EXPECT_EQ(args.u8_or_null("d"), 64);
  EXPECT_EQ(args.u8_or_null("nil"), std::nullopt);
  EXPECT_EQ(args.u8_or_null("data2"), std::nullopt);
  EXPECT_EQ(error_of([&] { args.u8_or_null("over"); }),
            "invalid args `over` for command `midi_send`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8_or_null("neg"); }),
            "invalid args `neg` for command `midi_send`: invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of([&] { args.u8_or_null("frac"); }),
            "invalid args `frac` for command `midi_send`: invalid type: floating point `2.5`, expected u8");
}

TEST(CommandArgs, Number) {
  // number() takes integers and floats and converts them to a 32-bit float. Strings, null and
  // booleans are type errors; a boolean is described as "boolean `true`".
  json body = parse(R"({"two":2,"neg":-3,"frac":0.25,"big":1e300,"text":"1","nil":null,"b":true})");
  CommandArgs args("audio_set_volume", body, false);
  EXPECT_EQ(args.number("two"), 2.0f);
  EXPECT_EQ(args.number("neg"), -3.0f);
  EXPECT_EQ(args.number("frac"), 0.25f);
  // 1e300 is beyond the range of a 32-bit float, so it becomes infinity instead of an error.
  EXPECT_TRUE(std::isinf(args.number("big")));  // narrowed, as a 32-bit float
  EXPECT_EQ(error_of([&] { args.number("text"); }),
            "invalid args `text` for command `audio_set_volume`: invalid type: string \"1\", expected f32");
  EXPECT_EQ(error_of([&] { args.number("nil"); }),
            "invalid args `nil` for command `audio_set_volume`: invalid type: null, expected f32");
  EXPECT_EQ(error_of([&] { args.number("b"); }),
            "invalid args `b` for command `audio_set_volume`: invalid type: boolean `true`, expected f32");
  EXPECT_EQ(error_of([&] { args.number("volume"); }), "command audio_set_volume missing required key volume");
}

TEST(CommandArgs, U32OrNull) {
  // 4294967295 (2^32 − 1) is the largest value accepted. 4294967296 is still parsed as an integer,
  // so it fails as an out-of-range "invalid value".
  json body = parse(R"({"max":4294967295,"over":4294967296,"neg":-1,"frac":1.5,"text":"3","nil":null,"zero":0})");
  CommandArgs args("archive_search", body, false);
  EXPECT_EQ(args.u32_or_null("max"), 4294967295u);
  EXPECT_EQ(args.u32_or_null("zero"), 0u);
  EXPECT_EQ(args.u32_or_null("nil"), std::nullopt);
  EXPECT_EQ(args.u32_or_null("page"), std::nullopt);
  EXPECT_EQ(error_of([&] { args.u32_or_null("over"); }),
            "invalid args `over` for command `archive_search`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of([&] { args.u32_or_null("neg"); }),
            "invalid args `neg` for command `archive_search`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of([&] { args.u32_or_null("frac"); }),
            "invalid args `frac` for command `archive_search`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(error_of([&] { args.u32_or_null("text"); }),
            "invalid args `text` for command `archive_search`: invalid type: string \"3\", expected u32");
}

TEST(CommandArgs, U64OrNull) {
  // 18446744073709551615 (2^64 − 1) still fits an unsigned integer. One more does not fit any JSON
  // integer kind, so the parser stores it as floating point. The failure is therefore "invalid
  // type: floating point `18446744073709551616.0`", not an invalid value.
  json body = parse(R"({"max":18446744073709551615,"over":18446744073709551616,"neg":-1,"frac":0.5,"nil":null})");
  CommandArgs args("download_pending_update", body, false);
  EXPECT_EQ(args.u64_or_null("max"), 18446744073709551615ull);
  EXPECT_EQ(args.u64_or_null("nil"), std::nullopt);
  EXPECT_EQ(args.u64_or_null("bytesHint"), std::nullopt);
  EXPECT_EQ(error_of([&] { args.u64_or_null("over"); }),
            "invalid args `over` for command `download_pending_update`: invalid type: floating point "
            "`18446744073709551616.0`, expected u64");
  EXPECT_EQ(error_of([&] { args.u64_or_null("neg"); }),
            "invalid args `neg` for command `download_pending_update`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of([&] { args.u64_or_null("frac"); }),
            "invalid args `frac` for command `download_pending_update`: invalid type: floating point `0.5`, expected "
            "u64");
}

// The third constructor argument set to true marks a call that carries a byte payload. Every
// reader, the optional ones included, then throws the same argument error naming the key, instead
// of reporting missing or null.
TEST(CommandArgs, ABytePayloadIsAnArgumentErrorForEveryKey) {
  json body = json::object();
  CommandArgs args("install_apk", body, true);
  const std::string why =
      "invalid args `path` for command `install_apk`: command install_apk expected a value for key path but the call "
      "carried a byte payload";
  EXPECT_EQ(error_of([&] { args.text("path"); }), why);
  EXPECT_EQ(error_of([&] { args.text_or_null("path"); }), why);
  EXPECT_EQ(error_of([&] { args.u64_or_null("path"); }), why);
}

TEST(CommandArgs, ABodyThatIsNotAnObjectHasNoKeys) {
  // A body that is not an object (null, array, string, number, boolean) has no keys. Required
  // reads report a missing key, optional reads give nullopt, and no error is raised about the
  // body's own type.
  for (const char* text : {"null", "[1,2]", "\"path\"", "7", "true"}) {
    json body = parse(text);
    CommandArgs args("install_apk", body, false);
    EXPECT_EQ(error_of([&] { args.text("path"); }), "command install_apk missing required key path") << text;
    EXPECT_EQ(args.text_or_null("path"), std::nullopt) << text;
  }
}

TEST(CommandArgs, StringsInDescriptionsAreQuotedAndEscaped) {
  // The raw string holds a real quote pair and a real newline inside the value.
  json body = parse(R"({"b":"say \"hi\"\n"})");
  CommandArgs args("c", body, false);
  // String values in error texts are printed quoted, with inner quotes and newlines escaped as \"
  // and \n, so each message stays on one line.
  EXPECT_EQ(error_of([&] { args.boolean("b"); }),
            R"(invalid args `b` for command `c`: invalid type: string "say \"hi\"\n", expected a boolean)");
}

namespace {
// A type that is never passed to manage(), so looking it up fails.
struct NeverManaged {};
struct Managed {
  int value = 4;
};
}  // namespace

// state<T> finds the shared object registered on the AppHandle for type T. An unregistered type
// throws a text naming both the field and the command.
TEST(CommandArgs, ManagedState) {
  keyloft::shell::AppHandle app;
  app.manage(std::make_shared<Managed>());
  json body = json::object();
  CommandArgs args("audio_ensure", body, false);
  // Reading back the default value 4 confirms that the managed object itself is returned.
  EXPECT_EQ(args.state<Managed>(app, "state")->value, 4);
  EXPECT_EQ(error_of([&] { args.state<NeverManaged>(app, "state"); }),
            "state not managed for field `state` on command `audio_ensure`. You must call `.manage()` before using "
            "this command");
}
