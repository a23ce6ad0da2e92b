/*
 * Turns the lab's register and profile into what the command-line options need: a register entry
 * looked up by name, that entry's resource string parsed, and the paper size chosen. Loading the
 * register, finding the name and parsing the resource can each fail, and each failure is rethrown
 * as a RequestError whose text names the option, or the file, line and key.
 */
#include "record/Registered.h"

#include "meter/MeterError.h"
#include "record/Errors.h"

namespace record {

lab::RegisteredMeter RegisteredMeterNamed(const std::string& name) {
    lab::MeterRegister reg;
    try {
        reg = lab::LoadRegister();
    } catch (const lab::ConfigError& e) {
        throw RequestError(std::string("the meter register: ") + e.what());
    }
    // An empty file name means no register file was found, so no name can be looked up.
    if (reg.file.empty())
        throw RequestError("--meter: '" + name + "' is no resource string, and there is no " +
                           lab::kRegisterFile + " (in " + lab::UserConfigFolder() + " or " +
                           lab::kSystemConfigFolder + ") to name meters");
    const lab::RegisteredMeter* entry = reg.Find(name);
    if (entry == nullptr)
        throw RequestError("--meter: no meter '" + name + "' in " + reg.file + " (it has " +
                           reg.Names() + ")");
    return *entry;
}

meter::Resource RegisteredResource(const lab::RegisteredMeter& entry) {
    try {
        return meter::ParseResource(entry.resource);
    } catch (const meter::MeterError& e) {
        // The entry's own file and line point the user at the bad resource key.
        throw RequestError(entry.file + ":" + std::to_string(entry.line) + ": meters." +
                           entry.name + ".resource: " + e.what());
    }
}

std::string ParsePaper(const std::optional<std::string>& option,
                       const std::optional<lab::LabProfile>& profile) {
    // The option wins over the profile, and with neither the result is "A4". Only these two
    // spellings of each size are accepted.
    if (!option) return profile ? profile->paper : "A4";
    if (*option == "A4" || *option == "a4") return "A4";
    if (*option == "Letter" || *option == "letter") return "Letter";
    throw RequestError("--paper: '" + *option + "' is not A4 or Letter");
}

}  // namespace record
