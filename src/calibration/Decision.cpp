/*
 * Names, parses, judges and combines verdicts. One table holds each verdict's name, and both
 * VerdictName and ParseVerdict search it, so a name read back gives the verdict it was written
 * from.
 */
#include "calibration/Decision.h"

#include <algorithm>
#include <cmath>

namespace calibration {
namespace {

struct VerdictText {
    Verdict verdict;
    const char* name;
};
constexpr VerdictText kVerdicts[] = {
    {Verdict::Pass, "pass"},
    {Verdict::Fail, "fail"},
    {Verdict::ConditionalPass, "conditional pass"},
    {Verdict::ConditionalFail, "conditional fail"},
    {Verdict::NotStated, "not stated"},
    {Verdict::Information, "information"},
};

}  // namespace

const char* DecisionRuleName(DecisionRule rule) {
    // Any rule other than Simple is named guarded.
    return rule == DecisionRule::Simple ? "simple" : "guarded";
}

std::optional<DecisionRule> ParseDecisionRule(std::string_view text) {
    if (text == "guarded") return DecisionRule::Guarded;
    if (text == "simple") return DecisionRule::Simple;
    return std::nullopt;
}

const char* VerdictName(Verdict verdict) {
    for (const VerdictText& v : kVerdicts)
        if (v.verdict == verdict) return v.name;
    // Reached only for a value missing from the table.
    return "not stated";
}

std::optional<Verdict> ParseVerdict(std::string_view text) {
    for (const VerdictText& v : kVerdicts)
        if (text == v.name) return v.verdict;
    return std::nullopt;
}

Verdict Judge(DecisionRule rule, double error, double limit, std::optional<double> expanded) {
    const double e = std::fabs(error);
    if (rule == DecisionRule::Simple) return e <= limit ? Verdict::Pass : Verdict::Fail;
    if (!expanded) return Verdict::NotStated;
    // Example with L = 10 and U = 2: |e| of 8 passes, 9 is a conditional pass, 11 a conditional
    // fail, and 12.5 fails.
    if (e <= limit - *expanded) return Verdict::Pass;
    if (e > limit + *expanded) return Verdict::Fail;
    return e <= limit ? Verdict::ConditionalPass : Verdict::ConditionalFail;
}

std::optional<double> TestUncertaintyRatio(double limit, std::optional<double> expanded) {
    // The negated test also turns away a NaN U, not only zero and negatives.
    if (!expanded || !(*expanded > 0)) return std::nullopt;
    return limit / *expanded;
}

std::optional<double> UncertaintyForBinaryVerdict(Verdict verdict, double error, double limit) {
    const double e = std::fabs(error);
    if (verdict == Verdict::ConditionalPass) return limit - e;
    if (verdict == Verdict::ConditionalFail) return e - limit;
    return std::nullopt;
}

Overall Combine(Overall a, Verdict v) {
    switch (v) {
        case Verdict::Fail:
        case Verdict::ConditionalFail:
            return Overall::Fail;
        case Verdict::ConditionalPass:
        case Verdict::NotStated:
            // Raises the result to at least Undecided, keeping a Fail already there.
            return Combine(a, Overall::Undecided);
        case Verdict::Pass:
        case Verdict::Information:
            break;
    }
    return a;
}

Overall Combine(Overall a, Overall b) {
    // The enum's order, Pass, Undecided, Fail, makes the maximum the worse of the two.
    return std::max(a, b);
}

}  // namespace calibration
