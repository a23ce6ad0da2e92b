#pragma once
// Student's t distribution: the quantiles that turn a standard deviation estimated from few
// values into a bound or an interval.

namespace calibration {

// The quantile of Student's t with `dof` degrees of freedom at a one-sided `probability`:
// StudentTQuantile(0.95, dof) bounds 95 % on one side; NaN outside 0.5 < p < 1 or dof <= 0.
// Any dof up to infinity, where it is the normal quantile.
double StudentTQuantile(double probability, double dof);

}  // namespace calibration
