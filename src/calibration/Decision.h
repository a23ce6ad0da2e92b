#pragma once
// Decision rules for a statement of conformity, as ILAC-G8 gives them: a point's measured
// error against the limit, with the expanded uncertainty U of that error.
//  - guarded (guard band w = U): pass when |e| <= L - U, fail when |e| > L + U; between,
//    a conditional pass (|e| <= L) or a conditional fail. Without U there is no verdict.
//  - simple (w = 0): pass when |e| <= L. A point at the limit may then lie beyond it with a
//    probability of up to 50 %; the test uncertainty ratio L / U says how much that weighs.

#include <optional>
#include <string_view>

namespace calibration {

enum class DecisionRule { Guarded, Simple };

enum class Verdict { Pass, Fail, ConditionalPass, ConditionalFail, NotStated, Information };

// "guarded", "simple"
const char* DecisionRuleName(DecisionRule rule);
std::optional<DecisionRule> ParseDecisionRule(std::string_view text);
// "pass", "fail", "conditional pass", "conditional fail", "not stated", "information"
const char* VerdictName(Verdict verdict);
std::optional<Verdict> ParseVerdict(std::string_view text);

// The verdict of a judged point; `expanded` in the same unit as the error and the limit,
// nothing when it is not stated.
Verdict Judge(DecisionRule rule, double error, double limit, std::optional<double> expanded);

// Below this ratio of limit to U a simple acceptance carries a risk worth a warning.
inline constexpr double kLeastTestUncertaintyRatio = 4;
// L / U; nothing when U is not stated or zero.
std::optional<double> TestUncertaintyRatio(double limit, std::optional<double> expanded);

// The largest U that would turn a conditional verdict into a plain one: L - |e| for a
// conditional pass, |e| - L for a conditional fail; nothing for any other verdict.
std::optional<double> UncertaintyForBinaryVerdict(Verdict verdict, double error, double limit);

// How a set of verdicts adds up: any fail or conditional fail fails; otherwise any
// conditional pass or not stated leaves it undecided; otherwise (information aside) a pass.
enum class Overall { Pass, Undecided, Fail };
Overall Combine(Overall a, Verdict v);
Overall Combine(Overall a, Overall b);

}  // namespace calibration
