// The data sheet's accuracy chosen by the conditions of the measurement: the interval since
// the meter's calibration, the integration time, the temperature band and its coefficient,
// and the rows that state nothing; the resolution by integration time.
#include <gtest/gtest.h>

#include <optional>

#include "meter/Family.h"

namespace meter {
namespace {

// The figure chosen, its interval and what its conditions say; or, where none is expected,
// why none is stated.
void ExpectChosen(const ChosenAccuracy& chosen, const std::optional<Accuracy>& expected,
                  const char* interval, const char* says) {
    // The figure must be present exactly when one is expected; on a mismatch, the reason given for
    // stating none is printed.
    ASSERT_EQ(chosen.accuracy.has_value(), expected.has_value()) << chosen.notStated;
    if (expected) {
        // Figures with the null or a coefficient added, such as 0.05 + 0.15, are sums of doubles,
        // so a near-equality check is used.
        EXPECT_DOUBLE_EQ(chosen.accuracy->ppmOfReading, expected->ppmOfReading);
        EXPECT_DOUBLE_EQ(chosen.accuracy->ppmOfRange, expected->ppmOfRange);
        EXPECT_EQ(chosen.interval, interval);
        // says need only appear somewhere in the conditions text, and an empty says matches any
        // text.
        EXPECT_NE(chosen.conditions.find(says), std::string::npos) << chosen.conditions;
    } else {
        // Without a figure, says is looked for in the reason instead.
        EXPECT_NE(chosen.notStated.find(says), std::string::npos) << chosen.notStated;
    }
}

TEST(Accuracy, TheConditionsChooseTheFigure) {
    // The conditions in order are range in volts, NPLC, temperature in °C, days since calibration,
    // hours since ACAL and hours since calibration; empty means not known.
    struct Case {
        const char* what;
        MeasuringConditions at;
        std::optional<Accuracy> expected;  // nothing: not stated
        const char* interval;
        const char* says;  // in the conditions or the reason
    };
    // The cases show the 34401A row's 10 V figures: 15 + 4 ppm at 24 hours within 1 °C of 23 °C,
    // 20 + 5 at 90 days and 35 + 5 at a year, all within 18 °C to 28 °C. Outside that band, 5 + 1
    // ppm per degree is added, up to the 0 °C to 55 °C span. At 30 °C, 2 degrees past 28, that
    // gives 20 + 2 × 5 = 30 and 5 + 2 × 1 = 7.
    const Case cases[] = {
        {"no date: 1 year",
         {10, 10, std::nullopt, std::nullopt, {}},
         Accuracy{35, 5},
         "1 year",
         "1-year figure taken"},
        {"calibrated 3 hours ago",
         {10, 10, 23.0, 0, {}, 3},
         Accuracy{15, 4},
         "24 hours",
         "3 hours"},
        {"23 hours ago, 1 °C off",
         {10, 10, 22.0, 0, {}, 23},
         Accuracy{15, 4},
         "24 hours",
         "within"},
        // A date alone may be up to 48 hours old.
        {"a date of today", {10, 10, 23.0, 0, {}}, Accuracy{20, 5}, "90 days", "without a time"},
        {"a date of yesterday",
         {10, 10, 23.5, 1, {}},
         Accuracy{20, 5},
         "90 days",
         "without a time"},
        {"25 hours ago", {10, 10, 23.0, 1, {}, 25}, Accuracy{20, 5}, "90 days", "1 days"},
        // Within 18 °C to 28 °C but more than a degree from 23 °C: the 90-day figure, not the
        // 24-hour one with the coefficient added.
        {"3 hours ago at 24.5 °C",
         {10, 10, 24.5, 0, {}, 3},
         Accuracy{20, 5},
         "90 days",
         "holds only within 1 °C"},
        {"3 hours ago, no temperature",
         {10, 10, std::nullopt, 0, {}, 3},
         Accuracy{20, 5},
         "90 days",
         "assumed"},
        {"3 hours ago at 30 °C: 90 days and 2 degrees of coefficient",
         {10, 10, 30.0, 0, {}, 3},
         Accuracy{20 + 10, 5 + 2},
         "90 days",
         "2 °C outside"},
        {"two days: 90 days", {10, 10, 23.0, 2, {}}, Accuracy{20, 5}, "90 days", ""},
        {"90 days", {10, 100, 23.0, 90, {}}, Accuracy{20, 5}, "90 days", ""},
        {"91 days: 1 year", {10, 10, 23.0, 91, {}}, Accuracy{35, 5}, "1 year", ""},
        {"365 days", {10, 10, 28.0, 365, {}}, Accuracy{35, 5}, "1 year", "within"},
        {"overdue", {10, 10, 23.0, 366, {}}, std::nullopt, "", "366 days old"},
        {"NPLC 1", {10, 1, 23.0, 30, {}}, std::nullopt, "", "NPLC 10 and above; NPLC 1"},
        {"35 C: 7 degrees of coefficient",
         {10, 10, 35.0, 200, {}},
         Accuracy{35 + 35, 5 + 7},
         "1 year",
         "temperature coefficient"},
        {"15 C",
         {1, 10, 15.0, std::nullopt, {}},
         Accuracy{40 + 15, 7 + 3},
         "1 year",
         "3 °C outside"},
        {"beyond the coefficient's span", {10, 10, 58.0, 10, {}}, std::nullopt, "", "outside"},
        {"56 °C names the coefficient's span",
         {10, 10, 56.0, 10, {}},
         std::nullopt,
         "",
         "outside the 0 °C to 55 °C for which the data sheet states its temperature coefficient"},
        {"55 °C: 27 degrees of coefficient",
         {10, 10, 55.0, 10, {}},
         Accuracy{20 + 5 * 27, 5 + 27},
         "90 days",
         "27 °C outside"},
        {"no such range", {20, 10, 23.0, 10, {}}, std::nullopt, "", "20 V range"},
    };
    // On the 1 V range the year figure is 40 + 7 ppm, so 15 °C, 3 degrees below 18, adds 15 + 3. A
    // date without hours may be up to 48 hours old, so it falls to 90 days, as do 25 hours. Past
    // 90 days the year figure applies, and past 365 days nothing is stated.
    const Family& hp = *FindFamily("34401a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChosenAccuracy chosen = ChooseAccuracy(hp, c.at);
        ExpectChosen(chosen, c.expected, c.interval, c.says);
        // A stated figure must come with no reason for not stating one.
        if (c.expected) {
            EXPECT_TRUE(chosen.notStated.empty());
        }
    }
}

// The 3458A's figures hold at NPLC 100 within 24 hours of its ACAL; without its null 0.15
// ppm of range more; a second year has its own figure.
TEST(Accuracy, The3458aStatesItsFiguresOnlyUnderTheirConditions) {
    struct Case {
        const char* what;
        MeasuringConditions at;
        std::optional<Accuracy> expected;
        const char* interval;
        const char* says;
    };
    // The cases take the 3458A without its null, so each expected range figure carries this
    // addition.
    constexpr double kNull = 0.15;
    // The cases show the 3458A's 10 V row: 0.5 ppm of reading at 24 hours, 4.1 at 90 days, 8 at a
    // year and 14 at 2 years, each with 0.05 of range. Figures hold only at NPLC 100 and within 24
    // hours of ACAL. The row gives no temperature coefficient, so outside its band nothing is
    // stated.
    const Case cases[] = {
        {"ACAL now, calibrated 2 hours ago",
         {10, 100, 23.0, 0, 0.0, 2.0},
         Accuracy{0.5, 0.05 + kNull},
         "24 hours",
         "NPLC 100"},
        {"30 days", {10, 100, 25.0, 30, 1.0}, Accuracy{4.1, 0.05 + kNull}, "90 days", "1 hours"},
        {"200 days",
         {10, 100, std::nullopt, 200, 0.0},
         Accuracy{8, 0.05 + kNull},
         "1 year",
         "calibration temperature"},
        {"500 days",
         {10, 100, 23.0, 500, 0.0},
         Accuracy{14, 0.05 + kNull},
         "2 years",
         "without the meter's null"},
        {"beyond 2 years",
         {10, 100, 23.0, 731, 0.0},
         std::nullopt,
         "",
         "beyond the data sheet's 2 years"},
        {"no ACAL", {10, 100, 23.0, 30, std::nullopt}, std::nullopt, "", "ACAL DCV"},
        {"ACAL two days ago", {10, 100, 23.0, 30, 48.0}, std::nullopt, "", "within 24 hours"},
        {"NPLC 10", {10, 10, 23.0, 30, 0.0}, std::nullopt, "", "NPLC 100 and above"},
        {"1 V range", {1, 100, 23.0, 30, 0.0}, std::nullopt, "", "1 V range"},
        {"outside the band: no coefficient", {10, 100, 30.0, 30, 0.0}, std::nullopt, "", "outside"},
    };
    const Family& hp = *FindFamily("3458A");  // keys in any case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChosenAccuracy chosen = ChooseAccuracy(hp, c.at);
        ExpectChosen(chosen, c.expected, c.interval, c.says);
    }
    // The 3458A resolves 10 nV on the 10 V range at NPLC 100 and states no resolution at NPLC 10.
    EXPECT_DOUBLE_EQ(*ResolutionVolts(hp, 10, 100), 10e-9);
    EXPECT_FALSE(ResolutionVolts(hp, 10, 10));
    // Rows are compared by pointer, so MatchIdentity and FindFamily must hand back the same table
    // entries; an HP-prefixed 34401A string finds no row.
    EXPECT_EQ(MatchIdentity("HP3458A"), &hp);
    EXPECT_EQ(MatchIdentity("HEWLETT-PACKARD,34401A,0,11-5-2"), FindFamily("34401a"));
    EXPECT_EQ(MatchIdentity("HP34401A"), nullptr);
}

// A meter's own figures from the register beat its row's, chosen by the same rules: the
// interval by the calibration's age, the 24-hour one only within its own band, the next
// interval outside it, the coefficient outside the wider band (the row's where the register
// gives none), nothing where neither gives one; an interval the register leaves out is not
// the row's. On another range the row's figures stand, saying why.
TEST(Accuracy, TheRegistersOwnFiguresBeatTheRows) {
    // The register's 10 V figures are 1 + 0.5 ppm at 24 hours within 0.5 °C of 21 °C, and 10 + 2
    // at 90 days and 20 + 3 at a year within 19 °C to 23 °C. It gives no 2-year figure and no
    // coefficient.
    const CertifiedAccuracy own{.rangeVolts = 10,
                                .hours24 = Accuracy{1, 0.5},
                                .days90 = Accuracy{10, 2},
                                .year1 = Accuracy{20, 3},
                                .referenceC = 21.0,
                                .bandC = 2.0,
                                .band24HoursC = 0.5,
                                .source = "the meter register (ref, certificate C-1)"};
    // The same figures without the 24-hour one; every case using it runs on the 3458A row, whose
    // own conditions still apply.
    CertifiedAccuracy noCoefficient = own;
    noCoefficient.hours24.reset();
    struct Case {
        const char* what;
        const char* row;
        const CertifiedAccuracy* figures;
        MeasuringConditions at;
        std::optional<Accuracy> expected;
        const char* interval;
        const char* says;
    };
    constexpr double kNull = 0.15;  // the 3458A row's, without the meter's null
    // At 25 °C, 2 degrees past 23, the 34401A row's 5 + 1 per degree adds 10 + 2 to the register's
    // 90-day 10 + 2. The 3458A row and this register both lack a coefficient, so there nothing is
    // stated. On the 1 V range the register has no figures, so the row's 90-day 30 + 7 stands.
    const Case cases[] = {
        {"90 days, within the band",
         "34401a",
         &own,
         {10, 10, 21.5, 30},
         Accuracy{10, 2},
         "90 days",
         "the meter register (ref, certificate C-1)'s figures"},
        {"24 hours, within its band",
         "34401a",
         &own,
         {10, 10, 21.2, 0, std::nullopt, 2.0},
         Accuracy{1, 0.5},
         "24 hours",
         "within 0.5 °C of 21 °C"},
        {"24 hours, outside its band: the next interval",
         "34401a",
         &own,
         {10, 10, 21.8, 0, std::nullopt, 2.0},
         Accuracy{10, 2},
         "90 days",
         "holds only within 0.5 °C of 21 °C"},
        {"1 year",
         "34401a",
         &own,
         {10, 10, 20.0, 200},
         Accuracy{20, 3},
         "1 year",
         "19 °C to 23 °C"},
        {"outside the band: the row's coefficient",
         "34401a",
         &own,
         {10, 10, 25.0, 30},
         Accuracy{10 + 2 * 5, 2 + 2 * 1},
         "90 days",
         "temperature coefficient added"},
        {"no 2-year figure in the register",
         "34401a",
         &own,
         {10, 10, 21.0, 500},
         std::nullopt,
         "",
         "beyond the meter register (ref, certificate C-1)'s 1 year"},
        {"another range: the row's",
         "34401a",
         &own,
         {1, 10, 23.0, 30},
         Accuracy{30, 7},
         "90 days",
         "the row's figures: the meter register (ref, certificate C-1) gives figures for the 10 "
         "V range only"},
        {"the 3458A's conditions still hold",
         "3458a",
         &noCoefficient,
         {10, 100, 21.0, 30, 0.0},
         Accuracy{10, 2 + kNull},
         "90 days",
         "NPLC 100"},
        {"no coefficient anywhere: nothing",
         "3458a",
         &noCoefficient,
         {10, 100, 25.0, 30, 0.0},
         std::nullopt,
         "",
         "outside the meter register (ref, certificate C-1)'s 19 °C to 23 °C"},
        {"no ACAL: nothing",
         "3458a",
         &noCoefficient,
         {10, 100, 21.0, 30},
         std::nullopt,
         "",
         "the meter register (ref, certificate C-1)'s figures hold within 24 hours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The register's figures come as a third argument. The row still supplies the coefficient,
        // the NPLC and ACAL conditions, and the figures for other ranges.
        const ChosenAccuracy chosen = ChooseAccuracy(*FindFamily(c.row), c.at, *c.figures);
        ExpectChosen(chosen, c.expected, c.interval, c.says);
    }
}

TEST(Accuracy, RowsWithoutFiguresStateNothingAndTheSimulationStatesItsOwn) {
    // Each of these rows holds no figures: it must say so and state no resolution either.
    for (const char* key : {"truevolt", "34470a", "keithley-2000", "keithley-2002", "keithley-dmm",
                            "rigol-dm3000", "siglent-sdm", "scpi", "manual"}) {
        SCOPED_TRACE(key);
        const Family& f = *FindFamily(key);
        // Each row's third range, at conditions that would pick a 90-day figure on a row that had
        // one; each row listed has at least three ranges.
        const ChosenAccuracy chosen = ChooseAccuracy(f, {f.ranges[2].volts, 10, 23.0, 10, {}});
        EXPECT_FALSE(chosen.accuracy);
        EXPECT_NE(chosen.notStated.find("gives no accuracy"), std::string::npos);
        EXPECT_FALSE(ResolutionVolts(f, f.ranges[2].volts, 10));
    }
    // The simulated meter states zero error whatever the conditions: NPLC 1 at 45 °C and 900 days,
    // or nothing known at all.
    const Family& sim = *FindFamily("praxen-sim");
    for (const MeasuringConditions& at :
         {MeasuringConditions{10, 1, 45.0, 900, {}},
          MeasuringConditions{10, 10, std::nullopt, std::nullopt, {}}}) {
        const ChosenAccuracy chosen = ChooseAccuracy(sim, at);
        ASSERT_TRUE(chosen.accuracy);
        EXPECT_EQ(chosen.accuracy->ppmOfReading, 0);
        EXPECT_EQ(chosen.accuracy->ppmOfRange, 0);
        EXPECT_EQ(chosen.interval, "simulated");
        // Its resolution is 10 µV on the 10 V range at either NPLC.
        EXPECT_DOUBLE_EQ(*ResolutionVolts(sim, 10, at.nplc), 10e-6);
    }
}

TEST(Accuracy, ResolutionFollowsTheIntegrationTime) {
    const Family& hp = *FindFamily("34401a");
    struct Case {
        double range, nplc;
        std::optional<double> volts;
    };
    // The 34401A's 10 V step shrinks with longer integration: 100 µV at NPLC 0.2, 30 at 1, 10 at
    // 10 and 3 at 100. The 1 V range at NPLC 10 gives a tenth of the 10 V step, and at NPLC 0.01
    // no step is stated.
    const Case cases[] = {{10, 100, 3e-6},   {10, 10, 10e-6}, {10, 1, 30e-6},
                          {10, 0.2, 100e-6}, {1, 10, 1e-6},   {10, 0.01, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nplc);
        const auto step = ResolutionVolts(hp, c.range, c.nplc);
        ASSERT_EQ(step.has_value(), c.volts.has_value());
        if (step) {
            // The tolerance only absorbs rounding in the returned double, far below the smallest
            // step here.
            EXPECT_NEAR(*step, *c.volts, 1e-12);
        }
    }
}

}  // namespace
}  // namespace meter
