// The required options and the offering checks, decided from the record and the offering alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/pre_create_check_steps.hpp"
#include "driver/resolve.hpp"
#include "driver/set_config_from_flags.hpp"

namespace vantro::driver {
namespace {

TEST(Checks, RequiredOptionsFirstMissingWins) {
    struct Case {
        std::string apiKey, serviceCode, environment, templateId, offeringId;
        std::string wantOption;  // empty: passes
    };
    // The options are looked at in a fixed order: API key, service code, environment, template,
    // compute offering. With all five empty only api-key is reported, and with the last three
    // empty only environment-name, so the user learns of one missing option at a time.
    const std::vector<Case> cases = {
        {"k", "s", "e", "t", "c", ""},
        {"", "s", "e", "t", "c", "api-key"},
        {"", "", "", "", "", "api-key"},
        {"k", "", "e", "t", "c", "service-code"},
        {"k", "s", "", "", "", "environment-name"},
        {"k", "s", "e", "", "c", "template"},
        {"k", "s", "e", "t", "", "compute-offering"},
    };
    for (const auto& c : cases) {
        Driver d;
        d.ApiKey = c.apiKey;
        d.ServiceCode = c.serviceCode;
        d.EnvironmentName = c.environment;
        d.TemplateId = c.templateId;
        d.ComputeOfferingId = c.offeringId;
        d.ApiUrl = "";  // never required
        const auto s = checkRequiredOptions(d);
        if (c.wantOption.empty()) {
            EXPECT_TRUE(s) << s.error().text();
            continue;
        }
        ASSERT_FALSE(s);
        // The text carries the full flag name with its --vantro- prefix, while the detail below
        // holds the bare name, such as api-key. Code that looks at the detail must not expect the
        // prefix.
        EXPECT_EQ(s.error().text(),
                  "vantro driver requires the --vantro-" + c.wantOption + " option");
        const auto* detail = s.error().as<ConfigError>();
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->option, c.wantOption);
    }
}

TEST(Checks, ComputeOffering) {
    struct Case {
        bool custom;
        std::string cpu, memory;
        std::string want;  // empty: passes
    };
    const std::string notCustom =
        "Cannot have a CPU count or memory in MB because \"Std 1\" isn't a custom compute offering";
    const std::string needBoth =
        "The CPU count and memory in MB are required because \"Std 1\" is a custom compute "
        "offering";
    // A custom offering needs both values and a fixed one accepts neither, so a single value is an
    // error either way: "4096" alone gives notCustom on a fixed offering, and "2" alone gives
    // needBoth on a custom one.
    const std::vector<Case> cases = {
        {false, "", "", ""},          {false, "", "4096", notCustom},
        {false, "2", "", notCustom},  {false, "2", "2048", notCustom},
        {true, "2", "2048", ""},      {true, "2", "", needBoth},
        {true, "", "2048", needBoth}, {true, "", "", needBoth},
        {true, "abc", "x", ""},  // only presence is checked
    };
    for (const auto& c : cases) {
        Driver d;
        d.CpuCount = c.cpu;
        d.MemoryInMb = c.memory;
        client::ComputeOffering offering;
        offering.Name = "Std 1";
        offering.Custom = c.custom;
        const auto s = checkComputeOffering(d, offering);
        // A status that passed has no error to read, so it is rendered as the empty string; one
        // comparison then covers both the passing and the failing cases.
        EXPECT_EQ(s ? std::string() : s.error().text(), c.want)
            << c.custom << " " << c.cpu << " " << c.memory;
    }
}

TEST(Checks, DiskOffering) {
    struct Case {
        bool customSize, customIops;
        std::string size, iops;
        std::string want;
    };
    const std::string sizeNotCustom =
        "Cannot have a Size in GB \"Data\" isn't a custom size disk offering";
    const std::string iopsNotCustom =
        "Cannot have a IOPS value because \"Data\" isn't a custom IOPS disk offering";
    const std::string sizeRequired =
        "The additional size in GB is required because \"Data\" is a custom size disk offering";
    const std::string iopsRequired =
        "The IOPS value is required because \"Data\" is a custom IOPS disk offering";
    // Size is judged before IOPS. With "50" and "1000" on an offering that allows neither, only
    // the size message comes back; with both missing on one that needs both, only the size is
    // asked for. The IOPS messages appear once the size part is in order, as with a custom size of
    // "50" and an unwanted "1000".
    const std::vector<Case> cases = {
        {false, false, "", "", ""},
        {false, false, "50", "1000", sizeNotCustom},
        {false, false, "", "1000", iopsNotCustom},
        {true, false, "50", "", ""},
        {true, false, "", "", sizeRequired},
        {true, false, "50", "1000", iopsNotCustom},
        {false, true, "", "1000", ""},
        {false, true, "", "", iopsRequired},
        {true, true, "", "", sizeRequired},
        {true, true, "50", "", iopsRequired},
        {true, true, "50", "1000", ""},
    };
    for (const auto& c : cases) {
        Driver d;
        d.AdditionalDiskSizeGb = c.size;
        d.AdditionalDiskIops = c.iops;
        client::DiskOffering offering;
        offering.Name = "Data";
        offering.CustomSize = c.customSize;
        offering.CustomIops = c.customIops;
        const auto s = checkDiskOffering(d, offering);
        EXPECT_EQ(s ? std::string() : s.error().text(), c.want)
            << c.customSize << c.customIops << " " << c.size << " " << c.iops;
    }
}

TEST(Resolve, IsID) {
    struct Case {
        std::string in;
        bool want;
    };
    // An ID is lowercase hex in groups of 8, 4, 4, 4 and 12 with hyphens between them, and the
    // whole text must match: a single uppercase digit, a space on either side or a trailing
    // newline is enough to refuse it. The entry that lacks its first hyphen has an extra digit at
    // the end and is still 36 characters long, so a check of the length alone would let it
    // through.
    const std::vector<Case> cases = {
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"8C5D2F4E-1A2B-4C3D-9E8F-0123456789AB", false},
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789aB", false},
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab\n", false},
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab ", false},
        {" 8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab", false},
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789a", false},
        {"8c5d2f4e1a2b-4c3d-9e8f-0123456789abc", false},
        {"8c5d2f4e-1a2b-4c3d-9e8f_0123456789ab", false},
        {"8c5d2f4g-1a2b-4c3d-9e8f-0123456789ab", false},
        {"Ubuntu 16.04", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isID(c.in), c.want) << c.in;
    }
}

TEST(Resolve, DescribeLikeTheHost) {
    client::ComputeOffering co;
    co.Id = "c1";
    co.Name = "Custom 1";
    co.MemoryInMB = 2048;
    co.CpuCount = 2;
    co.Custom = true;
    // The members come in a fixed order as name and value, and text is not quoted, so the space in
    // "Custom 1" stands bare between two members.
    EXPECT_EQ(describe(co), "{Id:c1 Name:Custom 1 MemoryInMB:2048 CpuCount:2 Custom:true}");
    client::DiskOffering dof;
    dof.Id = "d1";
    dof.Name = "20GB";
    dof.GbSize = 20;
    dof.MinIops = 0;
    dof.MaxIops = 500;
    dof.CustomSize = false;
    dof.CustomIops = true;
    // Zero and false are written out like other values; MinIops:0 is not dropped.
    EXPECT_EQ(describe(dof),
              "{Id:d1 Name:20GB GbSize:20 MinIops:0 MaxIops:500 CustomSize:false CustomIops:true}");
}

}  // namespace
}  // namespace vantro::driver
