/*
 * Checks a JSON codec that reads and writes plain structs through tables of fields, given as
 * specialisations of json_fields. Decoding is lenient: what is missing or of the wrong type leaves
 * the default in the record, whereas decodeInto changes a record that already has values and
 * reports what didn't fit. Raw members keep the text of their value, and a list in such a member
 * can be read later from that text or collected during the first pass. Expected output is compared
 * as exact text, so the order of a table is part of what is tested. The tables have to stand
 * before the tests that use them.
 */
#include "json/codec.hpp"

#include "json/document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantro::json {
namespace {

// The default values matter: they are what a field holds when its member is absent or unusable.
struct Point {
    std::int64_t X = 0;
    std::string Label;
};

// Has a field for each kind of value these tests cover. The optional list can tell "not set" from
// "set but empty", which a plain vector can't.
struct Sample {
    std::string Id;
    std::int64_t Size = 0;
    int Count = 0;
    bool Enabled = false;
    double Ratio = 0;
    std::vector<std::string> Tags;
    std::map<std::string, std::string> Labels;
    Value Meta;
    Object Context;
    Point Origin;
    std::vector<Point> Points;
    std::optional<std::vector<Point>> Extra;

    friend bool operator==(const Sample&, const Sample&) = default;
};

// Sample's defaulted comparison reaches its points through this one, so a field added to Point
// must be added here too, or differences in it go unseen.
bool operator==(const Point& a, const Point& b) {
    return a.X == b.X && a.Label == b.Label;
}

// A record with raw members, read leniently, and one read by exact keys.
struct Reply {
    std::string Id;
    std::string Result;
    // A view into the decoded text, which must live longer than the record. It tells an absent
    // member (no view) from a null one (the view "null"); the string in Result is empty for both.
    std::optional<std::string_view> Body;
};

struct Exact {
    std::string Name;
    std::optional<std::string_view> Body;
};

}  // namespace

// The unnamed namespace is closed before this, as a template can't be specialised from a namespace
// nested in its own.
template <>
inline constexpr auto json_fields<Reply> = std::tuple{
    field("id", &Reply::Id),
    raw("result", &Reply::Result),
    raw("body", &Reply::Body),
};

// Without this a record's keys match regardless of case, as Reply's do; here "Body" and "body" are
// different members.
template <>
inline constexpr auto json_keys<Exact> = Keys::Exact;

template <>
inline constexpr auto json_fields<Exact> = std::tuple{
    field("name", &Exact::Name),
    raw("body", &Exact::Body),
};

template <>
inline constexpr auto json_fields<Point> = std::tuple{
    field("x", &Point::X),
    field("label", &Point::Label),
};

// Empty fields are left out on writing, but `extra` is marked to be written always and shows up as
// null when it isn't set. A nested record such as `origin` is written even when it is empty.
template <>
inline constexpr auto json_fields<Sample> = std::tuple{
    field("id", &Sample::Id),           field("sizeInGb", &Sample::Size),
    field("count", &Sample::Count),     field("isEnabled", &Sample::Enabled),
    field("ratio", &Sample::Ratio),     field("tags", &Sample::Tags),
    field("labels", &Sample::Labels),   field("meta", &Sample::Meta),
    field("context", &Sample::Context), field("origin", &Sample::Origin),
    field("points", &Sample::Points),   field("extra", &Sample::Extra, Write::Always),
};

namespace {

// A record whose fields live partly in a base, as the driver record's do.
struct Base {
    std::string Name;
    std::int64_t Port = 0;
};
struct Derived : Base {
    std::string Key;
    bool Flag = false;
};

}  // namespace

// Name and Port are declared in Base, so &Derived::Name is a pointer to a member of Base, and the
// table has to take it for a Derived. With all fields marked Always, zero, false and empty strings
// are written too.
template <>
inline constexpr auto json_fields<Derived> = std::tuple{
    field("Name", &Derived::Name, Write::Always),
    field("Port", &Derived::Port, Write::Always),
    field("Key", &Derived::Key, Write::Always),
    field("Flag", &Derived::Flag, Write::Always),
};

namespace {

// Gives all fields a value other than the default, so a field that got lost shows up in a
// comparison. Extra is set to an empty list on purpose, as it must come out as [] and not as null.
// The "<" in Context makes the writer escape it.
Sample full() {
    Sample s;
    s.Id = "a1";
    s.Size = 20;
    s.Count = 3;
    s.Enabled = true;
    s.Ratio = 0.5;
    s.Tags = {"x", "y"};
    s.Labels = {{"k", "v"}};
    s.Meta = Value(Object{{"n", Value(1.0)}});
    s.Context = Object{{"c", Value("<")}};
    s.Origin = Point{1, "o"};
    s.Points = {Point{2, "p"}};
    s.Extra = std::vector<Point>{};
    return s;
}

// Bad input yields no error here: the wanted record is the default one plus whatever could be
// read. Most rows carry a good `id` next to the bad member, to show that one misfit doesn't spoil
// the rest.
TEST(DecodeTest, LenientRecordDecoding) {
    struct Case {
        std::string name;
        std::string data;
        Sample want;
    };
    Sample idOnly;
    idOnly.Id = "a1";
    Sample sizeOnly;
    sizeOnly.Size = 20;
    // An element of the wrong type keeps its place as an empty string: ["a",1,"c"] stays three
    // long, so later positions don't shift. The map below likewise keeps the key "a" with an empty
    // value.
    Sample tagsWithHole;
    tagsWithHole.Tags = {"a", "", "c"};
    Sample labelsWithHole;
    labelsWithHole.Labels = {{"a", ""}, {"b", "x"}};
    // The string "junk" between two records becomes a default Point instead of being dropped.
    Sample withPoints;
    withPoints.Points = {Point{1, ""}, Point{}, Point{0, "z"}};
    // This value must not pass through a double, which would round 9223372036854775807 up by one,
    // out of range.
    Sample maxInt;
    maxInt.Size = INT64_MAX;
    Sample extraEmpty;
    extraEmpty.Extra = std::vector<Point>{};

    const std::vector<Case> cases = {
        {"every member",
         R"({"id":"a1","sizeInGb":20,"count":3,"isEnabled":true,"ratio":0.5,"tags":["x","y"],
             "labels":{"k":"v"},"meta":{"n":1},"context":{"c":"<"},"origin":{"x":1,"label":"o"},
             "points":[{"x":2,"label":"p"}],"extra":[]})",
         full()},
        {"absent data", "", Sample{}},
        {"not json", "<html><body>404</body></html>", Sample{}},
        {"json null", "null", Sample{}},
        {"a list where a record is expected", R"([{"id":"a1"}])", Sample{}},
        {"unknown keys ignored", R"({"id":"a1","other":{"deep":[1,2]}})", idOnly},
        {"keys matched without regard to case", R"({"ID":"a1"})", idOnly},
        {"Kelvin sign folds to k", "{\"i\\u0044\":\"a1\"}", idOnly},
        {"exact key wins over a folded one", R"({"Id":"zz","id":"a1"})", idOnly},
        {"later member wins", R"({"id":"zz","ID":"a1"})", idOnly},
        {"string where an integer is expected", R"({"id":"a1","sizeInGb":"20"})", idOnly},
        {"fraction where an integer is expected", R"({"id":"a1","sizeInGb":20.5})", idOnly},
        {"exponent where an integer is expected", R"({"id":"a1","sizeInGb":2e1})", idOnly},
        {"integer beyond 64 bits", R"({"id":"a1","sizeInGb":9223372036854775808})", idOnly},
        {"integer beyond any 64-bit form", R"({"id":"a1","sizeInGb":123456789012345678901234})",
         idOnly},
        {"number beyond the double range", R"({"id":"a1","ratio":-1e999})", idOnly},
        {"largest integer", R"({"sizeInGb":9223372036854775807})", maxInt},
        {"int out of its range", R"({"id":"a1","count":4294967296})", idOnly},
        {"number where a string is expected", R"({"id":5,"sizeInGb":20})", sizeOnly},
        {"string where a bool is expected", R"({"id":"a1","isEnabled":"true"})", idOnly},
        {"object where a list is expected", R"({"id":"a1","tags":{"a":"b"}})", idOnly},
        {"list where a nested record is expected", R"({"id":"a1","origin":[1]})", idOnly},
        {"list where an object is expected", R"({"id":"a1","context":[1]})", idOnly},
        {"nulls leave fields empty",
         R"({"id":"a1","sizeInGb":null,"tags":null,"meta":null,"origin":null,"extra":null})",
         idOnly},
        {"list element of the wrong type", R"({"tags":["a",1,"c"]})", tagsWithHole},
        {"map value of the wrong type", R"({"labels":{"a":1,"b":"x"}})", labelsWithHole},
        {"records in a list", R"({"points":[{"x":1},"junk",{"label":"z"}]})", withPoints},
        {"optional list set but empty", R"({"extra":[]})", extraEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode<Sample>(c.data), c.want) << c.name;
    }
}

TEST(DecodeTest, LenientListDecoding) {
    struct Case {
        std::string name;
        std::string data;
        std::vector<Point> want;
    };
    // The unclosed list gives nothing at all, not the record that was complete before the text
    // broke off. Elements that aren't objects turn into default points, so [1,null,{"x":3}] still
    // has three.
    const std::vector<Case> cases = {
        {"two records", R"([{"x":1,"label":"a"},{"X":2}])", {Point{1, "a"}, Point{2, ""}}},
        {"empty list", "[]", {}},
        {"absent", "", {}},
        {"null", "null", {}},
        {"an object where a list is expected", R"({"x":1})", {}},
        {"not json", "[{\"x\":1}", {}},
        {"elements that are not objects", R"([1,null,{"x":3}])", {Point{}, Point{}, Point{3, ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeList<Point>(c.data), c.want) << c.name;
    }
}

TEST(DecodeTest, ListFromALargeEnvelopeReadsAsOnItsOwn) {
    std::vector<Point> want;
    std::string data = "[";
    for (int i = 0; i < 8000; ++i) {
        want.push_back(Point{i, std::string("p").append(std::to_string(i))});
        // The ", " between records is not how encode writes lists, so the check on the raw member
        // below would notice if the text had been written anew instead of kept.
        data.append(i ? ", " : "").append(encode(want.back()));
    }
    data += "]";
    const std::string envelope = R"({"taskId":"t","data":)" + data + R"(,"other":[1,2]})";
    const RawMembers members = rawMembers(envelope);
    ASSERT_EQ(members.find("data"), std::optional<std::string_view>(data));

    struct Case {
        std::string name;
        std::string text;
        std::vector<Point> want;
    };
    std::string changed = data;
    // The search finds the quote and 1 more is the x. As "y" is an unknown key, the last point
    // loses its X and falls back to 0 but keeps the label "p7999". With the length unchanged, a
    // match by size alone would return the wrong records.
    changed[data.find("\"x\":7999") + 1] = 'y';  // same length, one member renamed
    std::vector<Point> wantChanged = want;
    wantChanged.back().X = 0;
    // The order counts: the original, a near copy, then the original again, so a result kept from
    // one call and wrongly used for the next would show.
    const std::vector<Case> cases = {
        {"the data member itself", std::string(*members.find("data")), want},
        {"a copy that differs in one byte", changed, wantChanged},
        {"the same text again", data, want},
        {"another member", "[1,2]", {Point{}, Point{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeList<Point>(c.text), c.want) << c.name;
    }
    // Another envelope replaces the first; the first data still reads the same.
    std::string second = R"({"data":[{"x":1}], "pad":")";
    // Padding makes this envelope large as well, over 70000 bytes, though its data has a single
    // record.
    second.append(70000, 'z').append(R"("})");
    const RawMembers other = rawMembers(second);
    const std::vector<Point> one = {Point{1, ""}};
    EXPECT_EQ(decodeList<Point>(std::string(*other.find("data"))), one);
    EXPECT_EQ(decodeList<Point>(data), want);
}

// The records of one member, read in the pass over the whole text, are what decodeList reads
// from that member's raw text; the member's other readers see no difference.
TEST(DecodeTest, MemberListReadInTheSamePass) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<Point> want;
        // Whether decode says that the reader holds the answer. If false, the list has to be read
        // from the raw member.
        bool told;
    };
    // An absent, null or non-list body is still an answer: told is true and the list empty. In the
    // row with " x" after the object, the record has been passed before the error appears, and it
    // must not be handed out. 1e400 just costs its own field, X, while the label stays. The \xff
    // literal is split before "b" because b is a hex digit and would become part of the escape;
    // that byte comes back as EF BF BD, the replacement character.
    const std::vector<Case> cases = {
        {"a list",
         R"({"name":"n","body":[{"x":1,"label":"a"},{"X":2}]})",
         {Point{1, "a"}, Point{2, ""}},
         true},
        {"the last member of the name counts",
         R"({"body":[{"x":1}],"name":"n","body":[{"x":2}]})",
         {Point{2, ""}},
         true},
        {"a member of the name further down is not it",
         R"({"name":{"body":[{"x":9}]},"other":[{"body":[{"x":9}]}],"body":[{"x":3}]})",
         {Point{3, ""}},
         true},
        {"a key of another case is not it", R"({"Body":[{"x":1}]})", {}, true},
        {"no such member", R"({"name":"n"})", {}, true},
        {"not a list", R"({"body":{"x":1}})", {}, true},
        {"null", R"({"body":null})", {}, true},
        {"an element that is not an object",
         R"({"body":[1,{"x":4}]})",
         {Point{}, Point{4, ""}},
         true},
        {"a number past the double range mended",
         R"({"body":[{"x":1e400,"label":"l"}]})",
         {Point{0, "l"}},
         true},
        {"text that is not valid JSON", R"({"body":[{"x":1}],})", {}, true},
        {"a list before text that is not valid JSON", R"({"body":[{"x":1}]} x)", {}, true},
        {"a byte that is not UTF-8: read on its own",
         "{\"body\":[{\"label\":\"a\xff"
         "b\"}]}",
         {Point{0,
                "a\xEF\xBF\xBD"
                "b"}},
         false},
    };
    for (const auto& c : cases) {
        // A new reader for each case, so no records carry over. Its events are passed to decode,
        // which fills it and sets `told`, and take() comes after that.
        ListReader<Point> reader;
        bool told = false;
        const Exact got = decode<Exact>(c.text, "body", reader.events(), told);
        // The same text without a reader; listening in must not change the fields of the record.
        const Exact alone = decode<Exact>(c.text);
        EXPECT_EQ(got.Name, alone.Name) << c.name;
        EXPECT_EQ(got.Body, alone.Body) << c.name;
        EXPECT_EQ(told, c.told) << c.name;
        const std::vector<Point> list =
            told ? reader.take() : decodeList<Point>(got.Body.value_or(""));
        EXPECT_EQ(list, c.want) << c.name;
        // Both ways of reading must agree, also in the rows where the list is empty because the
        // text is invalid.
        EXPECT_EQ(list, decodeList<Point>(alone.Body.value_or(""))) << c.name;
    }
}

TEST(DecodeTest, RawMembersKeepTheirText) {
    using View = std::optional<std::string_view>;
    struct Case {
        std::string name;
        std::string data;
        std::string id, result;
        View body;
    };
    // Raw text keeps its blanks, as in "[ 1, {"b" :2} ]". In the row with repeated members the
    // second `id` is a number and leaves the "a" already read, while `result` takes the later 3.
    // Exact keys behave differently, as the next test shows.
    const std::vector<Case> cases = {
        {"any value, byte for byte", R"({"id":"a","result":[ 1, {"b" :2} ],"body":"x"})", "a",
         R"([ 1, {"b" :2} ])", R"("x")"},
        {"null: an empty text, a view of null", R"({"result":null,"body":null})", "", "", "null"},
        {"absent: empty, no view", R"({"id":"a"})", "a", "", std::nullopt},
        {"keys matched without regard to case", R"({"ID":"a","Result":7})", "a", "7", std::nullopt},
        {"a repeated member is read again", R"({"id":"a","result":1,"id":2,"result":3})", "a", "3",
         std::nullopt},
        {"not an object", "[1]", "", "", std::nullopt},
        {"not JSON", "{\"id\":", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const Reply got = decode<Reply>(c.data);
        EXPECT_EQ(got.Id, c.id) << c.name;
        EXPECT_EQ(got.Result, c.result) << c.name;
        EXPECT_EQ(got.Body, c.body) << c.name;
    }
    // A raw string is written as it stands, without quotes or escapes, so it must itself be valid
    // JSON. The unset Body is left out.
    Reply r{"a", R"({"k":1})", std::nullopt};
    EXPECT_EQ(encode(r), R"({"id":"a","result":{"k":1}})");
}

// With exact keys the last "name" decides alone: being the number 5, it leaves Name empty and the
// earlier "a" is not used. "NAME" and "Body" are simply unknown keys.
TEST(DecodeTest, ExactKeysTakeTheLastMemberOnly) {
    const std::string data = R"({"name":"a","NAME":"b","body":1,"name":5,"Body":2})";
    const Exact got = decode<Exact>(data);
    EXPECT_EQ(got.Name, "");  // the last "name" is not a string
    EXPECT_EQ(got.Body, std::optional<std::string_view>("1"));
    // The position after the colon of ":1" is that of the value itself, so equal pointers prove
    // that the view looks into `data`.
    EXPECT_EQ(got.Body->data(), data.data() + data.find(":1") + 1);  // a view, not a copy
}

TEST(EncodeTest, OmitsEmptyMembersAndAlwaysWritesNestedRecords) {
    struct Case {
        std::string name;
        Sample in;
        std::string want;
    };
    Sample nullExtra = full();
    nullExtra.Extra.reset();
    Sample odd;
    odd.Id = "<&>";
    odd.Ratio = 1e21;
    odd.Size = -1;
    odd.Meta = Value(Value::Array{});
    const std::vector<Case> cases = {
        {"empty record", Sample{}, R"({"origin":{},"extra":null})"},
        {"every member", full(),
         R"({"id":"a1","sizeInGb":20,"count":3,"isEnabled":true,"ratio":0.5,"tags":["x","y"],)"
         R"("labels":{"k":"v"},"meta":{"n":1},"context":{"c":"\u003c"},"origin":{"x":1,"label":"o"},)"
         R"("points":[{"x":2,"label":"p"}],"extra":[]})"},
        {"unset optional list written as null", nullExtra,
         R"({"id":"a1","sizeInGb":20,"count":3,"isEnabled":true,"ratio":0.5,"tags":["x","y"],)"
         R"("labels":{"k":"v"},"meta":{"n":1},"context":{"c":"\u003c"},"origin":{"x":1,"label":"o"},)"
         R"("points":[{"x":2,"label":"p"}],"extra":null})"},
        {"escapes and number forms", odd,
         R"({"id":"\u003c\u0026\u003e","sizeInGb":-1,"ratio":1e+21,"meta":[],"origin":{},"extra":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.in), c.want) << c.name;
    }
}

// Also shows that the escaped "<" and the 1.0 written as 1 come back equal to what went in.
TEST(EncodeTest, RoundTrips) {
    const Sample s = full();
    EXPECT_EQ(decode<Sample>(encode(s)), s);
}

// The members from Base come first because the table lists them first.
TEST(DecodeIntoTest, BaseMembersAndAlwaysWrittenFields) {
    Derived d;
    EXPECT_EQ(encode(d), R"({"Name":"","Port":0,"Key":"","Flag":false})");
    d.Name = "m";
    d.Port = 22;
    d.Flag = true;
    EXPECT_EQ(encode(d), R"({"Name":"m","Port":22,"Key":"","Flag":true})");
}

TEST(DecodeIntoTest, SetsOnlyPresentMembersAndReportsMismatches) {
    struct Case {
        std::string name;
        std::string data;
        bool valid;
        std::vector<std::string> mismatches;
        std::string after;  // the record, encoded
    };
    // Unlike decode, a misfit leaves the old value in place and is reported, while null leaves it
    // without a report. The text that breaks off after a complete "Name" changes nothing, so no
    // field may be set before the whole text has proved valid. For a top-level array there is no
    // key to name, hence the two blanks in "field  of".
    const std::vector<Case> cases = {
        {"only present members set",
         R"({"Name":"new","Unknown":1})",
         true,
         {},
         R"({"Name":"new","Port":22,"Key":"k","Flag":true})"},
        {"wrong type keeps the field, others applied",
         R"({"Port":"2222","Key":"k2"})",
         true,
         {"cannot unmarshal string into field Port of type integer"},
         R"({"Name":"old","Port":22,"Key":"k2","Flag":true})"},
        {"fraction reported with its value",
         R"({"Port":1.5,"Flag":"yes"})",
         true,
         {"cannot unmarshal number 1.5 into field Port of type integer",
          "cannot unmarshal string into field Flag of type bool"},
         R"({"Name":"old","Port":22,"Key":"k","Flag":true})"},
        {"null keeps the field",
         R"({"Name":null})",
         true,
         {},
         R"({"Name":"old","Port":22,"Key":"k","Flag":true})"},
        {"not json changes nothing",
         R"({"Name":"new")",
         false,
         {},
         R"({"Name":"old","Port":22,"Key":"k","Flag":true})"},
        {"not an object",
         R"(["Name"])",
         true,
         {"cannot unmarshal array into field  of type object"},
         R"({"Name":"old","Port":22,"Key":"k","Flag":true})"},
    };
    for (const auto& c : cases) {
        // Starts afresh for each case with no field at its default, so that "kept" can be told
        // from "reset".
        Derived d;
        d.Name = "old";
        d.Port = 22;
        d.Key = "k";
        d.Flag = true;
        const DecodeReport r = decodeInto(d, c.data);
        EXPECT_EQ(r.validJson, c.valid) << c.name;
        EXPECT_EQ(r.mismatches, c.mismatches) << c.name;
        EXPECT_EQ(r.details.size(), c.mismatches.size()) << c.name;
        EXPECT_EQ(encode(d), c.after) << c.name;
    }
}

// Keys of nested records are joined by dots and a list adds no index: the label of the first point
// is reported as "points.label", whichever element it came from.
TEST(DecodeIntoTest, NestedKeysAreDotted) {
    Sample s;
    const DecodeReport r = decodeInto(s, R"({"origin":{"x":"1"},"points":[{"label":2}]})");
    // Must hold before the entries are read by index.
    ASSERT_EQ(r.details.size(), 2u);
    EXPECT_EQ(r.details[0].key, "origin.x");
    EXPECT_EQ(r.details[0].found, "string");
    EXPECT_EQ(r.details[1].key, "points.label");
    EXPECT_EQ(r.details[1].expected, "string");
}

}  // namespace
}  // namespace vantro::json
