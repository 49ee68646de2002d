// The name templates: the syntax check of a template and its cut into element paths. The
// check runs first and alone decides the syntax; the cut then only finds the paths and
// applies the limits on their length and number.
#include "run/name_template.h"

#include "core/run_settings.h"

namespace {

// Any byte but NUL, a separator, "+", blank and tab belongs to a name; letters outside
// ASCII included.
bool is_name_byte(char byte)
{
    return byte != '\0' && !is_folder_separator(byte) && byte != '+' && !is_blank(byte);
}

bool is_joint_byte(char byte) { return byte == '+' || is_blank(byte); }

}  // namespace

ResultCode validate_name_template(std::int32_t& pathCount, const char* templateText)
{
    pathCount = 0;
    const char* cursor = templateText;
    for (;;) {
        // A path: names with one separator between each two.
        if (!is_name_byte(*cursor)) {
            return ResultCode::ParameterError;
        }
        for (;;) {
            while (is_name_byte(*cursor)) {
                ++cursor;
            }
            if (!is_folder_separator(*cursor)) {
                break;
            }
            ++cursor;
            if (!is_name_byte(*cursor)) {
                return ResultCode::ParameterError;
            }
        }
        if (*cursor == '\0') {
            return ResultCode::Ok;
        }
        // A joint: one "+" with any blanks and tabs on either side.
        while (is_blank(*cursor)) {
            ++cursor;
        }
        if (*cursor != '+') {
            return ResultCode::ParameterError;
        }
        ++cursor;
        while (is_blank(*cursor)) {
            ++cursor;
        }
        if (*cursor == '\0') {
            return ResultCode::ParameterError;
        }
    }
}

ResultCode split_name_template(std::int32_t& pathCount, char* templateText, std::int32_t* pathOffsets)
{
    pathCount = 0;
    std::int32_t index = 0;
    for (;;) {
        while (is_joint_byte(templateText[index])) {
            ++index;
        }
        if (templateText[index] == '\0') {
            return (pathCount >= 1) ? ResultCode::Ok : ResultCode::ParameterError;
        }
        std::int32_t start = index;
        while (templateText[index] != '\0' && !is_joint_byte(templateText[index])) {
            ++index;
        }
        if (index - start > kTemplatePathLengthMax) {
            return ResultCode::ParameterError;
        }
        if (pathCount == kTemplatePathMax) {
            return ResultCode::ParameterError;  // a twelfth path, whatever its length
        }
        pathOffsets[pathCount] = start;
        ++pathCount;
        if (templateText[index] == '\0') {
            return ResultCode::Ok;
        }
        templateText[index] = '\0';  // only the joint's first byte: the rest stays
        ++index;
    }
}
