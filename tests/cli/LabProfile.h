#pragma once
// The lab profile that the certificate tests give both programs (lab.toml): a laboratory,
// its certificate prefix and procedure, A4 paper on line 6.

namespace caltest {

inline constexpr char kLabProfile[] = R"(name = "Example Calibration Laboratory"
address = "1 Bench Street, Example Town"
accreditation = "ISO/IEC 17025, accreditation no. 0000"
location = "Bench 2, electrical lab"
certificate_prefix = "ECL"
paper = "A4"
[procedure]
reference = "WI-ELEC-017"
version = "3"
)";

}  // namespace caltest
