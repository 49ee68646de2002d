// The message splitter written plainly, as searches of their own from each message's start
// (find_tag, find_tags, read_path_value): the reference the one-pass splitter is held to.
// Each step finds the next declaration, searches the stretch before it for a root start tag
// that has no declaration of its own, else each kind's root start tag after the
// declaration, moves the start to the last declaration before the root, and finds the end
// tag together with the next declaration. A failure of any search, or an invalid root, ends
// the split after the messages written before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/message_kind.h"

namespace split_reference {

struct Message {
    MessageKind kind;
    std::int64_t start;
    std::int64_t end;       // the end tag's ">"
    std::string namePart;   // sanitized, "_" after a Windows device name
    bool withoutDeclaration;
};

enum class Failure { None, Nul, InvalidRoot };

struct Split {
    std::vector<Message> messages;  // the messages written before the failure, or all
    Failure failure;
    std::int64_t position;          // Nul: the byte; InvalidRoot: the tag's "<"
};

// Splits bytes as the run's settings (templates, folders) stand.
Split split(const std::string& bytes);

}  // namespace split_reference
