// The manual meter: the operator is told the settings, and typed readings are checked.

#include <gtest/gtest.h>

#include <sstream>

#include "meter/Meter.h"

namespace {

using meter::MeterError;

// Gives the manual meter scripted keyboard input and captures what it prints. Every Open shares
// the same two streams, so a second meter opened on one Operator reads on from where the first
// stopped.
struct Operator {
    std::istringstream in;
    std::ostringstream out;
    std::unique_ptr<meter::Meter> Open(std::optional<std::string> model = std::nullopt) {
        meter::Options o;
        o.in = &in;
        o.out = &out;
        o.model = std::move(model);
        return meter::Open(meter::ParseResource("manual"), o);
    }
};

TEST(ManualMeter, TellsTheSettingsAndTakesOnlyReadingsOnTheRange) {
    Operator op;
    // Read takes lines in turn until one is a number on the 10 V range. Here 12.5, abc and 9,999
    // are refused, then "  +9.99987 V" is accepted with its spaces and unit.
    op.in.str("\n12.5\nabc\n9,999\n\n  +9.99987 V\n-0.000123v\nOL\n");
    const auto m = op.Open();
    EXPECT_EQ(m->Identity().family->key, "manual");
    const meter::Settings s = m->ConfigureDcVolts(10, 10, true, false);
    EXPECT_EQ(s.rangeVolts, 10);
    EXPECT_NE(op.out.str().find("10 V range, 10 NPLC"), std::string::npos) << op.out.str();
    EXPECT_NE(op.out.str().find("10 MOhm"), std::string::npos) << op.out.str();
    EXPECT_DOUBLE_EQ(m->Read().volts, 9.99987);  // 12.5 is beyond the range, the rest no number
    EXPECT_NE(op.out.str().find("\"12.5\" is not a reading"), std::string::npos);
    EXPECT_NE(op.out.str().find("\"abc\" is not a reading"), std::string::npos);
    EXPECT_NE(op.out.str().find("\"9,999\" is not a reading"), std::string::npos);
    // The unit is accepted in lower case too.
    EXPECT_DOUBLE_EQ(m->Read().volts, -0.000123);
    // OL is treated as an overload rather than a refused line, so Read throws instead of asking
    // again.
    try {
        m->Read();
        ADD_FAILURE() << "OL is an overload";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), MeterError::Kind::Overload);
    }
    // Once the input has no lines left, Read reports the link as lost.
    try {
        m->Read();
        ADD_FAILURE() << "the input has ended";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), MeterError::Kind::LinkLost);
    }
    EXPECT_THROW(m->Close(101), MeterError);
    EXPECT_NO_THROW(m->CheckErrors());
}

TEST(ManualMeter, ThePromptNamesWhatIsMeasured) {
    Operator op;
    op.in.str("\n+0.000150\n");
    const auto m = op.Open();
    m->ConfigureDcVolts(10, 10, true, true);
    // The text given to Expect opens the next prompt, ahead of ": meter reading in volts".
    m->Expect("channel 3, code 0x8000, nominal +0.000153 V");
    EXPECT_DOUBLE_EQ(m->Read().volts, 0.00015);
    EXPECT_NE(op.out.str().find("channel 3, code 0x8000, nominal +0.000153 V: meter reading in "
                                "volts"),
              std::string::npos)
        << op.out.str();
}

// With the 34401a model, asking for 5 V sets the 10 V range, and these settings carry 35 ppm of
// reading. A meter opened without a model gives no accuracy, and an unknown model makes Open
// throw.
TEST(ManualMeter, AModelGivesItsRangesAndAccuracy) {
    Operator op;
    op.in.str("\n");
    const auto m = op.Open("34401a");
    const meter::Settings s = m->ConfigureDcVolts(5, 100, true, true);
    EXPECT_EQ(s.rangeVolts, 10);
    ASSERT_TRUE(m->Accuracy(s));
    EXPECT_EQ(m->Accuracy(s)->ppmOfReading, 35);
    EXPECT_FALSE(op.Open()->Accuracy(s)) << "without a model the accuracy is unknown";
    EXPECT_THROW(op.Open("nonesuch"), MeterError);
}

}  // namespace
