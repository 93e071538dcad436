// The JSON text of the request dump that `-log` switches on. It is not the
// proto3 JSON mapping: keys are the schema's snake_case field names in field
// order, fields holding their default are left out, map keys are sorted
// byte-wise, two-space indentation, and "<", ">", "&", U+2028 and U+2029 are
// written as \u escapes so that the dump is safe to embed in HTML. Besides
// the control characters that JSON must escape, DEL and the C1 controls are
// escaped too, so that client text cannot split or forge log lines.
#ifndef LOGGING_REQUEST_DUMP_H_
#define LOGGING_REQUEST_DUMP_H_

#include <string>

#include <google/protobuf/message.h>

#include "base/result.h"

namespace logging {

// The indented JSON text of `message`, or why it cannot be written: only a
// floating-point field holding NaN or an infinity, which JSON cannot express.
base::Result<std::string> RequestToJson(const google::protobuf::Message& message);

// Appends a number in the shortest form that reads back to the same value:
// plain decimal from 1e-6 up to below 1e21 in magnitude, exponent form outside
// ("1e-7", "1.5e-10", "1e+21"). `value` must be finite.
void AppendJsonNumber(double value, std::string& out);

// Appends `text` as a quoted JSON string with the escapes described above;
// bytes that are not valid UTF-8 become \ufffd. The one JSON string escaper
// of hand-written JSON (the dump, the HTTP face's error bodies); answers are
// printed by formats/json_printer, whose strings match protobuf's printer.
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace logging

#endif  // LOGGING_REQUEST_DUMP_H_
