// The uncertainty of a reported error: each term of the budget, their combination, the
// effective degrees of freedom and the expansion by k; pooling and the readings' stop rule; and the
// decision rules at the edges of their zones, the test uncertainty ratio, and what U a conditional
// verdict would need to become a plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "calibration/Decision.h"
#include "calibration/Uncertainty.h"

namespace calibration {
namespace {

constexpr double kMicro = 1e-6;

TEST(Uncertainty, AccuracyIsPpmOfReadingPlusPpmOfRange) {
    struct Case {
        double ppmReading, ppmRange, reading, range, volts;
    };
    const Case cases[] = {
        {35, 5, 10, 10, 400e-6},   // the 34401A's 1 year on 10 V, at full scale
        {35, 5, -10, 10, 400e-6},  // the sign of the reading does not matter
        {35, 5, 0, 10, 50e-6},     // at zero only the range part is left
        {15, 4, 5, 10, 115e-6},    // 24 hours, 5 V on the 10 V range
        {0, 0, 9.99, 10, 0},       // the simulated meter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        EXPECT_NEAR(AccuracyVolts(c.ppmReading, c.ppmRange, c.reading, c.range), c.volts, 1e-12);
    }
}

TEST(Uncertainty, BudgetCombinesItsTermsAndExpandsByK) {
    struct Case {
        const char* what;
        UncertaintyInputs in;
        bool stated;
        size_t terms;
        double combinedMicro;  // sqrt(a^2/3 + (q/2)^2/3 + s^2/n + added^2)
        double dof;            // ν_eff
        double k;              // JCGM 100 table G.2, to two decimals
    };
    const Case cases[] = {
        {"34401A, 1 year, 4 readings, 10 uV added",
         {400e-6, "meter accuracy", 10e-6, 3e-6, 4, 10e-6},
         true,
         4,
         231.179,
         1692593913,  // 3 (u_c / (s/√n))^4: the data sheet's term outweighs the scatter
         2.00},
        {"no term added",
         {400e-6, "meter accuracy", 10e-6, 3e-6, 4, 0},
         true,
         3,
         230.963,
         1686265745,
         2.00},
        {"the simulated meter: resolution and scatter only",
         {0.0, "simulated", 10e-6, 20e-6, 16, 0},
         true,
         3,
         5.774,
         26,  // 15 (33.33 / 25)^2 = 26.7, rounded down
         2.10},
        {"one reading: repeatability not evaluated",
         {0.0, "simulated", 10e-6, 0, 1, 0},
         true,
         3,
         2.887,
         kInfiniteDof,
         2.00},
        {"accuracy not stated",
         {std::nullopt, "meter accuracy", 10e-6, 3e-6, 4, 0},
         false,
         3,
         3.253,
         66,  // 3 (10.583 / 2.25)^2 = 66.4
         2.04},
        {"s pooled from six other points with 40 degrees of freedom",
         {0.0, "simulated", 10e-6, 1e-6, 4, 0, PooledStddev{20e-6, 40, 6}},
         true,
         3,
         10.408,  // sqrt(8.333 + 100): the pooled s, not the point's own 1 uV
         46,      // 40 (108.33 / 100)^2 = 46.9
         2.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Uncertainty u = Evaluate(c.in);
        EXPECT_EQ(u.stated, c.stated);
        ASSERT_EQ(u.budget.size(), c.terms);
        EXPECT_NEAR(u.combinedVolts / kMicro, c.combinedMicro, 1e-3);
        if (std::isfinite(c.dof) && c.dof > 1e6)
            EXPECT_NEAR(u.effectiveDof / c.dof, 1, 1e-3);
        else
            EXPECT_EQ(u.effectiveDof, c.dof);
        EXPECT_NEAR(u.k, c.k, 0.005);
        EXPECT_NEAR(u.expandedVolts, u.k * u.combinedVolts, 1e-15);
        double sum = 0;
        for (const UncertaintyTerm& t : u.budget) {
            EXPECT_NEAR(t.standardVolts, t.valueVolts / t.divisor, 1e-15) << t.name;
            sum += t.standardVolts * t.standardVolts;
        }
        EXPECT_NEAR(u.combinedVolts * u.combinedVolts, sum, 1e-18);
    }
    // The resolution is half a step, rectangular; the scatter is s / sqrt(n).
    const Uncertainty u = Evaluate({400e-6, "meter accuracy", 10e-6, 3e-6, 9, 0});
    EXPECT_NEAR(u.budget[0].standardVolts, 400e-6 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(u.budget[1].standardVolts, 5e-6 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(u.budget[2].standardVolts, 1e-6, 1e-15);
}

TEST(Uncertainty, CoverageFactorIsStudentsTForNinetyFivePointFourFivePercent) {
    // JCGM 100:2008 table G.2, p = 95.45 %.
    const std::pair<double, double> table[] = {
        {1, 13.97}, {2, 4.53},  {3, 3.31},  {4, 2.87},  {5, 2.65},    {6, 2.52},
        {7, 2.43},  {8, 2.37},  {9, 2.32},  {10, 2.28}, {15, 2.18},   {20, 2.13},
        {25, 2.11}, {30, 2.09}, {40, 2.06}, {50, 2.05}, {100, 2.025},
    };
    for (const auto& [dof, k] : table) {
        SCOPED_TRACE(dof);
        EXPECT_NEAR(CoverageFactor(dof), k, 0.006);
    }
    EXPECT_EQ(CoverageFactor(kInfiniteDof), 2);
    // A scatter that hardly weighs beside the meter's accuracy: ν_eff runs to 10^15 and more.
    const Uncertainty u = Evaluate({400e-6, "meter accuracy", 1e-6, 1e-12, 2, 0});
    EXPECT_GT(u.effectiveDof, 1e15);
    EXPECT_NEAR(u.k, 2, 1e-5);
    EXPECT_NEAR(u.expandedVolts, 2 * u.combinedVolts, 1e-5 * u.combinedVolts);
}

TEST(Uncertainty, EffectiveDofWeighsEachTermByItsOwn) {
    struct Case {
        const char* what;
        std::vector<UncertaintyTerm> budget;
        double dof;
    };
    const Case cases[] = {
        {"one scatter alone keeps its n - 1", {{"A", "", 0, 1, 3e-6, 5}}, 5},
        {"type B terms only", {{"B", "", 0, 1, 3e-6}, {"B", "", 0, 1, 4e-6}}, kInfiniteDof},
        // u_c^2 = 25: 25^2 / (9^2 / 4) = 30.9
        {"a scatter beside a type B term", {{"A", "", 0, 1, 3e-6, 4}, {"B", "", 0, 1, 4e-6}}, 30},
        // two scatters: 25^2 / (9^2/2 + 16^2/8) = 8.6
        {"two scatters", {{"A", "", 0, 1, 3e-6, 2}, {"A", "", 0, 1, 4e-6, 8}}, 8},
        {"a scatter of zero weighs nothing",
         {{"A", "", 0, 1, 0, 3}, {"B", "", 0, 1, 1e-6}},
         kInfiniteDof},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EffectiveDof(c.budget), c.dof);
    }
}

TEST(Uncertainty, PoolingLeavesThePointItselfOut) {
    const Spread points[] = {{1e-6, 4}, {2e-6, 4}, {4e-6, 7}, {9e-6, 1}};
    struct Case {
        size_t except;
        std::optional<PooledStddev> pooled;
    };
    const Case cases[] = {
        // (3 * 4 + 6 * 16) / 9 = 12: the single reading gives no degree of freedom
        {0, PooledStddev{std::sqrt(12.0) * 1e-6, 9, 2}},
        {1, PooledStddev{std::sqrt(99.0 / 9) * 1e-6, 9, 2}},
        {2, PooledStddev{std::sqrt(15.0 / 6) * 1e-6, 6, 2}},
        {3, PooledStddev{std::sqrt(111.0 / 12) * 1e-6, 12, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.except);
        const std::optional<PooledStddev> got = PoolOthers(points, c.except);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->stddevVolts, c.pooled->stddevVolts, 1e-15);
        EXPECT_EQ(got->dof, c.pooled->dof);
        EXPECT_EQ(got->points, c.pooled->points);
    }
    const Spread lone[] = {{1e-6, 4}, {0, 1}};
    EXPECT_FALSE(PoolOthers(lone, 0).has_value());
    EXPECT_TRUE(PoolOthers(lone, 1).has_value());
}

TEST(Uncertainty, ReadingsSufficeOnlyAfterTheLeastAndBelowTheTarget) {
    struct Case {
        std::vector<double> volts;
        int least;
        double target;
        bool done;
    };
    // s of {0, 2e-6} is 1.414e-6, s/√2 = 1e-6.
    const Case cases[] = {
        {{0, 2e-6}, 2, 1e-6 + 1e-12, true},
        {{0, 2e-6}, 2, 1e-6 - 1e-12, false},
        {{0, 2e-6}, 4, 1, false},  // steady, but not yet the least number
        {{0, 0, 0, 0}, 4, 0, true},
        {{1e-6}, 1, 0, true},  // one reading shows no scatter
        {{1e-6}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts.size() << " readings, least " << c.least);
        EXPECT_EQ(ReadingsSuffice(c.volts, c.least, c.target), c.done);
    }
}

TEST(Uncertainty, SampleStddevDividesByNMinusOne) {
    EXPECT_EQ(SampleStddev({}), 0);
    EXPECT_EQ(SampleStddev({1.5}), 0);
    EXPECT_NEAR(SampleStddev({1, 3}), std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(SampleStddev({2, 4, 4, 4, 5, 5, 7, 9}), std::sqrt(32.0 / 7), 1e-12);
}

TEST(Decision, GuardedZonesAtTheirEdges) {
    // L = 1 count, U = 0.25 count: pass to 0.75, conditional to 1.25, fail beyond.
    const double up = 2;
    struct Case {
        double error;
        std::optional<double> u;
        Verdict verdict;
    };
    const Case cases[] = {
        {0, 0.25, Verdict::Pass},
        {0.75, 0.25, Verdict::Pass},
        {-0.75, 0.25, Verdict::Pass},
        {std::nextafter(0.75, up), 0.25, Verdict::ConditionalPass},
        {1, 0.25, Verdict::ConditionalPass},
        {-1, 0.25, Verdict::ConditionalPass},
        {std::nextafter(1.0, up), 0.25, Verdict::ConditionalFail},
        {1.25, 0.25, Verdict::ConditionalFail},
        {-1.25, 0.25, Verdict::ConditionalFail},
        {std::nextafter(1.25, up), 0.25, Verdict::Fail},
        {-3, 0.25, Verdict::Fail},
        // U larger than the limit: no point can pass outright.
        {0, 1.5, Verdict::ConditionalPass},
        {2.5, 1.5, Verdict::ConditionalFail},
        {std::nextafter(2.5, 3.0), 1.5, Verdict::Fail},
        // U = 0: the zones meet at the limit.
        {1, 0.0, Verdict::Pass},
        {std::nextafter(1.0, up), 0.0, Verdict::Fail},
        // No U: no verdict, however small the error.
        {0, std::nullopt, Verdict::NotStated},
        {5, std::nullopt, Verdict::NotStated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "e " << c.error << " U " << c.u.value_or(-1));
        EXPECT_EQ(Judge(DecisionRule::Guarded, c.error, 1, c.u), c.verdict);
    }
}

TEST(Decision, SimpleAcceptanceIgnoresUAndTheRatioSaysWhatThatRisks) {
    struct Case {
        double error;
        std::optional<double> u;
        Verdict verdict;
        std::optional<double> tur;
    };
    const Case cases[] = {
        {1, 1.25, Verdict::Pass, 0.8},
        {-1, 0.25, Verdict::Pass, 4},
        {std::nextafter(1.0, 2.0), 0.25, Verdict::Fail, 4},
        {0.2, std::nullopt, Verdict::Pass, std::nullopt},
        {0.2, 0.0, Verdict::Pass, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Judge(DecisionRule::Simple, c.error, 1, c.u), c.verdict);
        const auto tur = TestUncertaintyRatio(1, c.u);
        ASSERT_EQ(tur.has_value(), c.tur.has_value());
        if (tur) {
            EXPECT_DOUBLE_EQ(*tur, *c.tur);
        }
    }
}

TEST(Decision, BinaryVerdictNeedsUWithinTheDistanceToTheLimit) {
    EXPECT_DOUBLE_EQ(*UncertaintyForBinaryVerdict(Verdict::ConditionalPass, -0.5, 1), 0.5);
    EXPECT_DOUBLE_EQ(*UncertaintyForBinaryVerdict(Verdict::ConditionalFail, 1.25, 1), 0.25);
    EXPECT_FALSE(UncertaintyForBinaryVerdict(Verdict::Pass, 0.5, 1));
    EXPECT_FALSE(UncertaintyForBinaryVerdict(Verdict::NotStated, 0.5, 1));
    // With that U the same error is judged plainly.
    EXPECT_EQ(Judge(DecisionRule::Guarded, -0.5, 1, 0.5), Verdict::Pass);
}

TEST(Decision, VerdictsAddUpWorstFirst) {
    struct Case {
        std::vector<Verdict> verdicts;
        Overall overall;
    };
    const Case cases[] = {
        {{Verdict::Pass, Verdict::Information}, Overall::Pass},
        {{Verdict::Pass, Verdict::ConditionalPass}, Overall::Undecided},
        {{Verdict::NotStated, Verdict::Pass}, Overall::Undecided},
        {{Verdict::ConditionalPass, Verdict::ConditionalFail, Verdict::Pass}, Overall::Fail},
        {{Verdict::Fail, Verdict::ConditionalPass}, Overall::Fail},
        {{Verdict::Information}, Overall::Pass},
    };
    for (const Case& c : cases) {
        Overall o = Overall::Pass;
        for (Verdict v : c.verdicts) o = Combine(o, v);
        EXPECT_EQ(o, c.overall);
    }
    EXPECT_EQ(Combine(Overall::Fail, Overall::Undecided), Overall::Fail);
    for (const char* name :
         {"pass", "fail", "conditional pass", "conditional fail", "not stated", "information"})
        EXPECT_STREQ(VerdictName(*ParseVerdict(name)), name);
    EXPECT_FALSE(ParseVerdict("Pass"));
    EXPECT_EQ(ParseDecisionRule("simple"), DecisionRule::Simple);
    EXPECT_EQ(ParseDecisionRule("guarded"), DecisionRule::Guarded);
    EXPECT_FALSE(ParseDecisionRule("strict"));
}

}  // namespace
}  // namespace calibration
