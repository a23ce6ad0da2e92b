// The lab profile and the meter register: good files read whole, a table of bad ones each
// refused with the file, the line and the key; *IDN? against an entry; days to due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lab/Lab.h"

namespace {

// Every profile key, with each optional one set away from its default so the first test can tell
// each was read. The bad-file cases below expect faults where each key sits here: name first,
// certificate_prefix fifth, interval_months seventh, the [procedure] header eighth. Inserting or
// reordering lines here shifts all of those expectations.
constexpr char kProfile[] = R"(name = "Example Calibration Laboratory"
address = "1 Bench Street, Example Town"
accreditation = "ISO/IEC 17025, accreditation no. 0000"
location = "Bench 2, electrical lab"
certificate_prefix = "ECL"
paper = "Letter"
interval_months = 6
[procedure]
reference = "WI-ELEC-017"
version = "3"
)";

// Two entries written two ways. The first gives its dates as TOML dates and sets the optional
// scanner and accuracy keys. The second quotes its dates, leaves those keys out and adds
// calibrated_by. Its header falls on the thirteenth line, which the parsed entry reports and the
// error cases rely on.
constexpr char kRegister[] = R"([meters.bench-dmm]
resource = "tcp:192.0.2.7:5025"
model = "34465A"
serial = "MY00012345"
asset = "LAB-0042"
certificate = "C-2026-117"
calibrated = 2026-03-01
due = 2027-03-01
scanner_base = 201
accuracy_ppm_reading = 30
accuracy_ppm_range = 5

[meters.old-dmm]
resource = "serial:/dev/ttyUSB0:9600"
model = "34401A"
serial = "3146A12345"
asset = "LAB-0007"
certificate = "C-2025-088"
calibrated = "2025-01-10"
due = "2026-01-10"
calibrated_by = "Example Standards Lab"
)";

TEST(Lab, AProfileAndARegisterReadWhole) {
    // The second argument is the name the parser puts in front of its messages, as the error cases
    // show; the text is read from the first.
    const lab::LabProfile p = lab::ParseProfile(kProfile, "lab.toml");
    EXPECT_EQ(p.name, "Example Calibration Laboratory");
    EXPECT_EQ(p.accreditation, "ISO/IEC 17025, accreditation no. 0000");
    EXPECT_EQ(p.certificatePrefix, "ECL");
    EXPECT_EQ(p.paper, "Letter");
    EXPECT_EQ(p.intervalMonths, 6);
    EXPECT_EQ(p.procedureReference, "WI-ELEC-017");
    EXPECT_EQ(p.procedureVersion, "3");
    // The fixture sets no history key, so the field stays empty.
    EXPECT_EQ(p.history, "");
    // The optional keys left out: their defaults.
    const lab::LabProfile least = lab::ParseProfile(
        "name = \"L\"\naddress = \"A\"\ncertificate_prefix = \"X\"\n[procedure]\nreference = "
        "\"R\"\nversion = \"1\"\n",
        "lab.toml");
    // This is the smallest profile the parser takes: the three top-level strings and the two
    // procedure keys. Paper falls back to A4 and the interval to 12 months.
    EXPECT_EQ(least.paper, "A4");
    EXPECT_EQ(least.intervalMonths, 12);
    EXPECT_EQ(least.accreditation, "");
    EXPECT_EQ(least.limitSource, "");
    EXPECT_TRUE(least.customers.empty());

    // The limit's source and the customers' register.
    const lab::LabProfile customers =
        lab::ParseProfile(std::string(kProfile) +
                              "limit_source = \"maker's data sheet rev. C\"\n"
                              "[customers.\"ACME Test\"]\naddress = \"7 Dock Road, Port Town\"\n"
                              "contact = \"J. Buyer, +44 20 0000 0000\"\n"
                              "[customers.Other]\naddress = \"2 Hill Lane\"\n",
                          "lab.toml");
    // limit_source is appended after the [procedure] table, so under TOML it belongs to that
    // table. The profile still surfaces it as limitSource, and the error cases name it
    // procedure.limit_source.
    EXPECT_EQ(customers.limitSource, "maker's data sheet rev. C");
    ASSERT_EQ(customers.customers.size(), 2u);
    // Customers are found by their table name, which may be quoted to hold a space. A name that is
    // not present yields a null pointer.
    const lab::Customer* acme = customers.FindCustomer("ACME Test");
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->address, "7 Dock Road, Port Town");
    EXPECT_EQ(acme->contact, "J. Buyer, +44 20 0000 0000");
    ASSERT_NE(customers.FindCustomer("Other"), nullptr);
    // contact is optional and reads as empty when left out; address is required, as a bad-file
    // case shows.
    EXPECT_EQ(customers.FindCustomer("Other")->contact, "");
    // The match is exact, case included, so a lowercase spelling returns null.
    EXPECT_EQ(customers.FindCustomer("acme test"), nullptr);  // the name as --customer gives it

    const lab::MeterRegister reg = lab::ParseRegister(kRegister, "meters.toml");
    ASSERT_EQ(reg.meters.size(), 2u);
    const lab::RegisteredMeter* bench = reg.Find("bench-dmm");
    ASSERT_NE(bench, nullptr);
    EXPECT_EQ(bench->resource, "tcp:192.0.2.7:5025");
    EXPECT_EQ(bench->calibrated, "2026-03-01");
    EXPECT_EQ(bench->due, "2027-03-01");
    // scanner_base and the two accuracy keys are read as numbers; a bad-file case shows the same
    // key quoted is refused.
    EXPECT_EQ(bench->scannerBase, 201);
    EXPECT_EQ(bench->accuracyPpmReading, 30);
    EXPECT_EQ(bench->accuracyPpmRange, 5);
    // line records where the entry's table header stands, here the fixture's first line.
    EXPECT_EQ(bench->line, 1);
    EXPECT_EQ(bench->calibratedBy, "");  // optional
    const lab::RegisteredMeter* old = reg.Find("old-dmm");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->due, "2026-01-10");  // a date given as a string
    // Optional numbers left out read as empty optionals, not as zero.
    EXPECT_FALSE(old->scannerBase);
    EXPECT_FALSE(old->accuracyPpmReading);
    // The second header follows eleven key lines and a blank one.
    EXPECT_EQ(old->line, 13);
    EXPECT_EQ(old->calibratedBy, "Example Standards Lab");
    EXPECT_EQ(reg.Find("other"), nullptr);
    // Names joins the entry names in file order, separated by a comma and a space.
    EXPECT_EQ(reg.Names(), "bench-dmm, old-dmm");
}

// A reference meter's own figures from its certificate, per interval, with their band.
constexpr char kReference[] = R"([meters.ref-3458]
resource = "prologix-tcp:192.0.2.9:22"
model = "3458A"
serial = "2823A00001"
asset = "LAB-0100"
certificate = "C-2026-200"
calibrated = 2026-06-01
due = 2027-06-01

[meters.ref-3458.accuracy]
range_v = 10
24h = { ppm_reading = 0.6, ppm_range = 0.05 }
90d = { ppm_reading = 3.5, ppm_range = 0.05 }
1y = { ppm_reading = 7, ppm_range = 0.05 }
temperature_c = 22.5
band_c = 3
per_degree = { ppm_reading = 0.15, ppm_range = 0.01 }
)";

TEST(Lab, ARegisterGivesAMetersOwnFiguresPerInterval) {
    // A register holding only a reference meter whose certificate figures sit in an accuracy
    // sub-table.
    const lab::MeterRegister reg = lab::ParseRegister(kReference, "meters.toml");
    ASSERT_EQ(reg.meters.size(), 1u);
    const lab::RegisteredMeter& e = reg.meters.front();
    // certified is filled only when the entry carries that sub-table.
    ASSERT_TRUE(e.certified);
    const lab::CertifiedAccuracy& c = *e.certified;
    EXPECT_EQ(c.rangeVolts, 10);
    // 24h, 90d, 1y and per_degree are each given; no 2-year figure is, so years2 stays empty.
    ASSERT_TRUE(c.hours24 && c.days90 && c.year1 && c.perDegree);
    EXPECT_EQ(c.hours24->ppmReading, 0.6);
    EXPECT_EQ(c.days90->ppmReading, 3.5);
    EXPECT_EQ(c.year1->ppmRange, 0.05);
    EXPECT_FALSE(c.years2);
    EXPECT_EQ(c.perDegree->ppmRange, 0.01);
    EXPECT_EQ(c.temperatureC, 22.5);
    EXPECT_EQ(c.bandC, 3);
    EXPECT_FALSE(c.band24HoursC);  // the row's
    // The sub-table's header line; a key missing from the sub-table is reported there.
    EXPECT_EQ(c.line, 10);
    // The flat accuracy_ppm_* keys stay unset when the sub-table gives the figures, and the last
    // case shows that giving both is refused.
    EXPECT_FALSE(e.accuracyPpmReading);

    // Replaces only the first occurrence. A miss fails the expectation, and std::string::replace
    // at npos then throws std::out_of_range, so a stale edit can't quietly leave the good file
    // under test.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string good = kReference;
    const std::string prefix = "meters.ref-3458.accuracy.";
    // Each case breaks one thing and gives the start of the expected message after the file name.
    // A missing key is reported at the sub-table header, a bad value at its own line. A key inside
    // an inline table is named with its parent, as in 90d.ppm_rang. A 90-day reading of 8 above
    // the year's 7 is reported at 1y, the later line.
    const struct {
        std::string text;
        std::string where;  // "file:line: key"
    } cases[] = {
        {replace(good, "1y = { ppm_reading = 7, ppm_range = 0.05 }\n", ""), "10: " + prefix + "1y"},
        {replace(good, "range_v = 10\n", ""), "10: " + prefix + "range_v"},
        {replace(good, "range_v = 10", "range_v = 0"), "11: " + prefix + "range_v"},
        {replace(good, "ppm_reading = 3.5, ppm_range = 0.05", "ppm_reading = 3.5"),
         "13: " + prefix + "90d.ppm_range"},
        {replace(good, "ppm_reading = 3.5, ppm_range = 0.05", "ppm_reading = 3.5, ppm_rang = 0.05"),
         "13: " + prefix + "90d.ppm_rang"},
        {replace(good, "ppm_reading = 3.5, ppm_range = 0.05",
                 "ppm_reading = -3.5, ppm_range = 0.05"),
         "13: " + prefix + "90d.ppm_reading"},
        {replace(good, "90d = { ppm_reading = 3.5, ppm_range = 0.05 }", "90d = 3.5"),
         "13: " + prefix + "90d"},
        {replace(good, "ppm_reading = 3.5, ppm_range = 0.05", "ppm_reading = 8, ppm_range = 0.05"),
         "14: " + prefix + "1y"},
        {replace(good, "temperature_c = 22.5", "temperature_c = \"22.5\""),
         "15: " + prefix + "temperature_c"},
        {replace(good, "band_c = 3", "band_c = 0"), "16: " + prefix + "band_c"},
        {replace(good, "band_c = 3", "band_24 = 1"), "16: " + prefix + "band_24"},
        {replace(good, "due = 2027-06-01\n",
                 "due = 2027-06-01\naccuracy_ppm_reading = 7\n"
                 "accuracy_ppm_range = 0.05\n"),
         "12: meters.ref-3458.accuracy"},
    };
    // Each case must throw ConfigError; an accepted file is recorded as a failure and the loop
    // goes on.
    for (const auto& c : cases) {
        try {
            lab::ParseRegister(c.text, "meters.toml");
            ADD_FAILURE() << "accepted, expected " << c.where;
        } catch (const lab::ConfigError& e) {
            // rfind from position 0 can only match at the start, so this is a prefix test: file,
            // line and key, then the colon before the reason.
            EXPECT_EQ(std::string(e.what()).rfind("meters.toml:" + c.where + ":", 0), 0u)
                << e.what() << "\n expected " << c.where;
        }
    }
}

// Each bad file: the message begins with the file and line and names the key.
TEST(Lab, BadFilesNameFileLineAndKey) {
    // Profile and register cases share one table, and the profile flag picks the parser.
    const std::string good = kProfile;
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // A required key left out is reported at the table it belongs in: a top-level key at the first
    // line, a procedure key at the [procedure] header, a meter key at its entry header. A value of
    // the wrong type or form is reported at its own line. A customer whose name holds a control
    // character is reported only as customers, and a date past its month's end only as due. A due
    // date before the calibrated one is refused under the full key.
    const struct {
        bool profile;
        std::string text;
        std::string where;  // "file:line: key"
    } cases[] = {
        {true, replace(good, "name = \"Example Calibration Laboratory\"\n", ""),
         "lab.toml:1: name"},
        {true, replace(good, "address = \"1 Bench Street, Example Town\"", "address = 7"),
         "lab.toml:2: address"},
        {true, replace(good, "certificate_prefix = \"ECL\"", "certificate_prefix = \"E/CL\""),
         "lab.toml:5: certificate_prefix"},
        {true, replace(good, "certificate_prefix = \"ECL\"", "certificate_prefix = \"\""),
         "lab.toml:5: certificate_prefix"},
        {true, replace(good, "paper = \"Letter\"", "paper = \"A3\""), "lab.toml:6: paper"},
        // Free text reaches terminals and certificates: no escapes, no forged lines.
        {true,
         replace(good, "address = \"1 Bench Street, Example Town\"",
                 "address = \"1 Bench St\\u001B[2J\\r\\nAccredited\""),
         "lab.toml:2: address"},
        {false, replace(kRegister, "model = \"34465A\"", "model = \"\\u202E34465A\""),
         "meters.toml:3: meters.bench-dmm.model"},
        {true, replace(good, "interval_months = 6", "interval_months = 0"),
         "lab.toml:7: interval_months"},
        {true, replace(good, "interval_months = 6", "interval_months = 6.5"),
         "lab.toml:7: interval_months"},
        {true, replace(good, "location = ", "locaton = "), "lab.toml:4: locaton"},
        {true, replace(good, "version = \"3\"\n", ""), "lab.toml:8: procedure.version"},
        {true, replace(good, "reference = \"WI-ELEC-017\"", "reference = \"WI-ELEC-017"),
         "lab.toml:9: reference"},
        {true, replace(good, "[procedure]\nreference = \"WI-ELEC-017\"\nversion = \"3\"\n", ""),
         "lab.toml:1: procedure"},
        {true, good + "limit_source = 3\n", "lab.toml:11: procedure.limit_source"},
        {true, good + "limit_source = \"rev. C\\u202E\"\n", "lab.toml:11: procedure.limit_source"},
        {true, good + "[customers.ACME]\ncontact = \"J. Buyer\"\n",
         "lab.toml:11: customers.ACME.address"},
        {true, good + "[customers.ACME]\naddress = \"7 Dock Rd\"\nphone = \"0\"\n",
         "lab.toml:13: customers.ACME.phone"},
        {true, good + "[customers.ACME]\naddress = \"7 Dock\\u001B[2J Rd\"\n",
         "lab.toml:12: customers.ACME.address"},
        // The name is not echoed: it is what holds the fault.
        {true, good + "[customers.\"AC\\u202EME\"]\naddress = \"7 Dock Rd\"\n",
         "lab.toml:11: customers"},
        {true, replace(good, "[procedure]", "customers = \"ACME\"\n[procedure]"),
         "lab.toml:8: customers"},
        {false, replace(kRegister, "model = \"34465A\"\n", ""),
         "meters.toml:1: meters.bench-dmm.model"},
        {false, replace(kRegister, "due = 2027-03-01", "due = 2027-02-30"), "meters.toml:8: due"},
        {false, replace(kRegister, "due = \"2026-01-10\"", "due = \"10.01.2026\""),
         "meters.toml:20: meters.old-dmm.due"},
        {false, replace(kRegister, "due = 2027-03-01", "due = 2026-02-01"),
         "meters.toml:8: meters.bench-dmm.due"},
        {false, replace(kRegister, "scanner_base = 201", "scanner_base = \"201\""),
         "meters.toml:9: meters.bench-dmm.scanner_base"},
        {false, replace(kRegister, "accuracy_ppm_reading = 30", "accuracy_ppm_reading = -3"),
         "meters.toml:10: meters.bench-dmm.accuracy_ppm_reading"},
        {false, replace(kRegister, "accuracy_ppm_range = 5\n", ""),
         "meters.toml:1: meters.bench-dmm.accuracy_ppm_range"},
        {false, replace(kRegister, "asset = \"LAB-0007\"", "assett = \"LAB-0007\""),
         "meters.toml:17: meters.old-dmm.assett"},
        {false, replace(kRegister, "[meters.old-dmm]", "[meters.\"tcp:x\"]"),
         "meters.toml:13: meters.tcp:x"},
        {false, replace(kRegister, "[meters.old-dmm]", "[meters.manual]"),
         "meters.toml:13: meters.manual"},
        {false, "[meter.bench]\nresource = \"manual\"\n", "meters.toml:1: meter"},
        {false, "x = 1\n", "meters.toml:1: x"},
    };
    for (const auto& c : cases) {
        try {
            // Both parsers throw the same ConfigError type, so one handler serves every case.
            if (c.profile)
                lab::ParseProfile(c.text, "lab.toml");
            else
                lab::ParseRegister(c.text, "meters.toml");
            ADD_FAILURE() << "accepted, expected " << c.where;
        } catch (const lab::ConfigError& e) {
            // This is the same prefix test as above, with the file name part of where.
            EXPECT_EQ(std::string(e.what()).rfind(c.where + ":", 0), 0u)
                << e.what() << "\n expected " << c.where;
        }
    }
}

// What Windows' Notepad saves: UTF-8 with a byte-order mark, "Unicode" (UTF-16 LE with its
// mark), "Unicode big endian"; the same register read from each, a non-ASCII name and one
// beyond 16 bits included. UTF-16 without a mark and broken UTF-16 say to save as UTF-8.
TEST(Lab, TheRegisterIsReadFromWhatNotepadSaves) {
    // The register plus a third entry whose quoted name mixes non-ASCII Latin letters with one
    // character beyond 16 bits, so the UTF-16 forms need a surrogate pair.
    const std::string utf8 = std::string(kRegister) + "[meters.\"Łódź-Prüfplatz-𝄞\"]\n" +
                             "resource = \"manual\"\nmodel = \"34401A\"\nserial = \"S\"\n" +
                             "asset = \"A\"\ncertificate = \"C\"\ncalibrated = 2026-03-01\n" +
                             "due = 2027-03-01\n";
    // UTF-8 to UTF-16 code units, for the fixtures.
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte alone; this assumes valid UTF-8, which the
        // fixture is.
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte keeps its low 7 minus length bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. Each continuation byte then adds six bits.
        uint32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(length);
        // Code points above 0xFFFF split into two units. For 0x10400, subtracting 0x10000 leaves
        // 0x400, giving 0xD800 + 1 = 0xD801 and 0xDC00 + 0 = 0xDC00.
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    // Builds the bytes of units in either order, with or without the byte-order mark; FF FE marks
    // little-endian and FE FF big-endian.
    auto utf16 = [&](bool little, bool mark) {
        std::string bytes = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (const char16_t u : units) {
            const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
            bytes += little ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    // The UTF-8 parse is the reference each encoded form must reproduce.
    const lab::MeterRegister expected = lab::ParseRegister(utf8, "meters.toml");
    ASSERT_EQ(expected.meters.size(), 3u);
    const struct {
        const char* saved;
        std::string bytes;
    } good[] = {
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 LE", utf16(true, true)},
        {"UTF-16 BE", utf16(false, true)},
    };
    // Each saved form must yield the same entries in the same order. Name and resource are
    // compared, the name being where the non-ASCII text sits.
    for (const auto& c : good) {
        const lab::MeterRegister read = lab::ParseRegister(c.bytes, "meters.toml");
        ASSERT_EQ(read.meters.size(), expected.meters.size()) << c.saved;
        for (size_t i = 0; i < read.meters.size(); ++i) {
            EXPECT_EQ(read.meters[i].name, expected.meters[i].name) << c.saved;
            EXPECT_EQ(read.meters[i].resource, expected.meters[i].resource) << c.saved;
        }
    }
    // Dropping the final byte leaves an odd count, cutting the last code unit in half.
    std::string broken = utf16(true, true);
    broken.resize(broken.size() - 1);
    const struct {
        const char* saved;
        std::string bytes;
        const char* told;
    } bad[] = {
        {"UTF-16 LE without its mark", utf16(true, false), "save it as UTF-8"},
        {"UTF-16 cut in a code unit", broken, "save it as UTF-8"},
        {"a lone surrogate", std::string("\xFF\xFE\x00\xD8x\x00", 6), "save it as UTF-8"},
    };
    // The lone-surrogate bytes are the little-endian mark, a high surrogate, then x with no low
    // surrogate after it.
    for (const auto& c : bad) {
        try {
            lab::ParseRegister(c.bytes, "meters.toml");
            ADD_FAILURE() << c.saved << " was read";
        } catch (const lab::ConfigError& e) {
            // Encoding faults are reported at the first line under the pseudo-key (file), and
            // their reason tells the user to save as UTF-8.
            EXPECT_EQ(std::string(e.what()).rfind("meters.toml:1: (file): ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
        }
    }
}

TEST(Lab, TheFilesAreFoundInTheUsersFolderElseTheSystems) {
    // mkdtemp replaces the X's with a unique name and creates the folder, returning null on
    // failure.
    char pattern[] = "/tmp/lab-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // With XDG_CONFIG_HOME set, the user folder is the program's subfolder of it.
    EXPECT_EQ(lab::UserConfigFolder(), dir + "/praxen-abscal");
    // Only when no system folder exists can the test expect nothing to be found; otherwise the
    // system's files would be read.
    if (!std::filesystem::exists(std::string(lab::kSystemConfigFolder))) {
        EXPECT_FALSE(lab::LoadProfile());
        // A missing register reads as an empty one, while a missing profile reads as no profile at
        // all.
        EXPECT_TRUE(lab::LoadRegister().meters.empty());
    }
    std::filesystem::create_directories(dir + "/praxen-abscal");
    std::ofstream(dir + "/praxen-abscal/lab.toml") << kProfile;
    // An empty meters table is a valid register.
    std::ofstream(dir + "/praxen-abscal/meters.toml") << "[meters]\n";
    const auto profile = lab::LoadProfile();
    ASSERT_TRUE(profile);
    // The loaded profile records the path it was read from.
    EXPECT_EQ(profile->file, dir + "/praxen-abscal/lab.toml");
    EXPECT_EQ(lab::LoadRegister().file, dir + "/praxen-abscal/meters.toml");
    // A FIFO where the file should be is not waited on.
    std::filesystem::remove(dir + "/praxen-abscal/lab.toml");
    // Opening a FIFO for reading blocks until a writer appears, so the test expects a ConfigError
    // rather than a hang.
    ASSERT_EQ(::mkfifo((dir + "/praxen-abscal/lab.toml").c_str(), 0600), 0);
    EXPECT_THROW(lab::LoadProfile(), lab::ConfigError);
    // Removes the temporary tree and then the variable, so later tests see the real configuration
    // folders.
    std::filesystem::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Lab, IdentityAgainstTheRegister) {
    lab::RegisteredMeter entry;
    entry.name = "bench-dmm";
    entry.model = "34465A";
    entry.serial = "MY00012345";
    using Serial = lab::IdentityCheck::Serial;
    // Each case sets the register's model and gives an *IDN? reply of maker, model, serial and
    // firmware separated by commas. Model and serial compare without regard to case, and the
    // serial also without surrounding spaces. A serial of 0 counts as not answered. A model field
    // of MODEL 2000 still matches 2000. A reply without fields matches neither model nor serial.
    const struct {
        const char* model;
        const char* idn;
        bool modelMatches;
        Serial serial;
    } cases[] = {
        {"34465A", "Keysight Technologies,34465A,MY00012345,A.03", true, Serial::Matches},
        {"34465a", "Keysight Technologies,34465A, my00012345 ,A.03", true, Serial::Matches},
        {"34465A", "Keysight Technologies,34465A,MY00000001,A.03", true, Serial::Differs},
        {"34465A", "Keysight Technologies,34470A,MY00012345,A.03", false, Serial::Matches},
        {"34401A", "HEWLETT-PACKARD,34401A,0,11-5-2", true, Serial::NotAnswered},
        {"2000", "KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A20", true, Serial::Differs},
        {"34465A", "garbage", false, Serial::NotAnswered},
    };
    for (const auto& c : cases) {
        entry.model = c.model;
        const lab::IdentityCheck check = lab::CheckIdentity(entry, c.idn);
        EXPECT_EQ(check.modelMatches, c.modelMatches) << c.idn;
        EXPECT_EQ(check.serial, c.serial) << c.idn;
        // A check is refused on a different model or a different serial; an unanswered serial does
        // not refuse it.
        EXPECT_EQ(check.Refused(), !c.modelMatches || c.serial == Serial::Differs) << c.idn;
    }
    entry.model = "34401A";
    // Describe takes the entry again to word its message; for a reply whose serial is 0 it reports
    // the serial as not given.
    const std::string said =
        lab::CheckIdentity(entry, "HEWLETT-PACKARD,34401A,0,11-5-2").Describe(entry);
    EXPECT_NE(said.find("its serial is not"), std::string::npos) << said;
}

TEST(Lab, DaysToDue) {
    lab::RegisteredMeter entry;
    entry.due = "2027-03-01";
    // Days are counted from the given day to the due day: zero on it, one the day before, and 365
    // a year earlier across a 28-day February. The count goes negative once the due day is past.
    EXPECT_EQ(lab::DaysToDue(entry, "2027-03-01"), 0);
    EXPECT_EQ(lab::DaysToDue(entry, "2027-02-28"), 1);
    EXPECT_EQ(lab::DaysToDue(entry, "2026-03-01"), 365);
    EXPECT_EQ(lab::DaysToDue(entry, "2027-03-02"), -1);
    // Today returns a ten-character string, the length of the year-month-day form the other calls
    // take.
    EXPECT_EQ(lab::Today().size(), 10u);
}

}  // namespace
