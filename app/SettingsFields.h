#pragma once
// The settings record by field name, for the command line's --get and --set: every
// field of Settings that a user may set, with its type and range. The recipient table
// is one pseudo-field, "recipients", written as ADDRESS:GROUP,ADDRESS:GROUP,...
#include <string>
#include <vector>

#include "core/Settings.h"

namespace hw {

// Field names in record order, "recipients" last.
std::vector<std::string> SettingsFieldNames();

// The field's value as text; false when there is no such field.
bool GetSettingsField(const Settings& s, const std::string& name, std::string& value);

// Sets one field from text. On failure returns false, leaves the record unchanged and
// says why in *error (unknown field, not a number, out of range, bad recipient list).
bool SetSettingsField(Settings& s, const std::string& name, const std::string& value, std::string* error = nullptr);

}  // namespace hw
