// Who may change an entry on Windows: the account the process runs as, the owner and the
// access list of a file or folder, and the files and folders of the run's own bookkeeping,
// which only the run's account, SYSTEM and the Administrators may change. A later run trusts
// a leftover of the tool's own form only when these say that no other account could have
// written it.
#include <cerrno>

#include "platform/os_win32.h"

#include <aclapi.h>
#include <sddl.h>

using namespace win32;

namespace {

// The account the process runs as, asked once.
alignas(TOKEN_USER) unsigned char processUser[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
bool processUserKnown = false;

PSID process_user()
{
    if (!processUserKnown) {
        HANDLE token = nullptr;
        DWORD needed = 0;
        processUserKnown = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
                           ::GetTokenInformation(token, TokenUser, processUser, sizeof(processUser), &needed) != 0;
        close_quietly(token);
    }
    return processUserKnown ? reinterpret_cast<TOKEN_USER*>(processUser)->User.Sid : nullptr;
}

// A file of the run's own bookkeeping: only the account that makes it, SYSTEM and the
// Administrators may open it ("P": the list does not take the folder's grants).
constexpr const wchar_t* kPrivateFileAccess = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

// Whether a security identifier is one whose entries the run trusts as its own: the
// account the process runs as, SYSTEM or the Administrators.
bool is_own_sid(PSID sid)
{
    PSID user = process_user();
    return sid != nullptr && ((user != nullptr && ::EqualSid(sid, user) != 0) ||
                              ::IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
                              ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0 ||
                              ::IsWellKnownSid(sid, WinCreatorOwnerSid) != 0);
}

// Whether the access list lets an account other than the run's own change the entry: a
// grant of writing, appending, adding or deleting entries, deleting, or changing the list
// or the owner. No list at all grants everything to everyone.
bool others_may_write(PACL list)
{
    if (list == nullptr) {
        return true;
    }
    constexpr DWORD kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(list, index, &entry) == 0) {
            return true;  // a list that cannot be read is not trusted
        }
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;  // a denial, or an entry for what is made inside alone
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChanging) != 0 && !is_own_sid(reinterpret_cast<PSID>(&allowed->SidStart))) {
            return true;
        }
    }
    return false;
}

bool ownership_of_handle(HANDLE handle, Ownership& ownership, int& error)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!tag_of(handle, tag, error)) {
        return false;
    }
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        error = system_error();
        return false;
    }
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &list, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        error = error_number_of(result);
        return false;
    }
    ownership.type = is_link(tag) ? EntryType::Link
                     : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                                                                            : EntryType::File;
    ownership.ownAccount = is_own_sid(owner) && !::IsWellKnownSid(owner, WinCreatorOwnerSid);
    ownership.othersMayWrite = others_may_write(list);
    ownership.sticky = false;  // Windows has no such folders
    ownership.links = information.nNumberOfLinks;
    (void)::LocalFree(descriptor);  // only read
    return true;
}

}  // namespace

bool win32::is_trusted_owner(PSID owner)
{
    PSID user = process_user();
    return (user != nullptr && ::EqualSid(owner, user) != 0) || ::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
           ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0;
}

bool os_make_private_folder_at(OsHandle parent, const char* name, int& error)
{
    // The access the parent passes on, not a list of its own: the message files staged
    // inside keep the access they are made with when they are renamed into the parent, as
    // files made there directly would have. While the run holds the folder (its handle
    // shares no deleting, and the folder's lock), no other open removes or renames it.
    return os_make_folder_at(parent, name, error);
}

bool os_create_private_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFileAccess, SDDL_REVISION_1, &descriptor,
                                                               nullptr) == 0) {
        error = system_error();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // Shared for reading alone: while it is held, no other open writes, renames or deletes it.
    HANDLE created = ::CreateFileW(entryRoom.text(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int createError = system_error();
    (void)::LocalFree(descriptor);  // handed to the system by now
    if (created == INVALID_HANDLE_VALUE) {
        error = createError;
        return false;
    }
    file = os_handle_of(created);
    return true;
}

bool os_ownership_at(OsHandle folder, const char* name, Ownership& ownership, int& error)
{
    if (!entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    HANDLE entry = ::CreateFileW(entryRoom.text(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        error = system_error();
        return false;
    }
    bool known = ownership_of_handle(entry, ownership, error);
    close_quietly(entry);
    return known;
}

bool os_folder_ownership(OsHandle folder, Ownership& ownership, int& error)
{
    return ownership_of_handle(record_of(folder).folder, ownership, error);
}

bool os_file_ownership(OsHandle file, Ownership& ownership, int& error)
{
    return ownership_of_handle(handle_of(file), ownership, error);
}
