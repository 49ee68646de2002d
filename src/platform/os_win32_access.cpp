// Who may change an entry on Windows: the account the process runs as, the owner and the
// access list of a file or folder, and the files and folders of the run's own bookkeeping,
// which only the run's account, SYSTEM and the Administrators may change. A later run trusts
// a leftover of the tool's own form only when these say that no other account could have
// written it; which entries of an access list let another account change an entry is a rule
// of os_win32_rules.cpp.
#include <cerrno>
#include <cstring>

#include "platform/os_win32.h"

#include <aclapi.h>

using namespace win32;

namespace {

static_assert(AccessAllowedAce == ACCESS_ALLOWED_ACE_TYPE && AccessDeniedAce == ACCESS_DENIED_ACE_TYPE &&
                  AccessDeniedObjectAce == ACCESS_DENIED_OBJECT_ACE_TYPE &&
                  AccessDeniedCallbackAce == ACCESS_DENIED_CALLBACK_ACE_TYPE &&
                  AccessDeniedCallbackObjectAce == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE &&
                  ObjectInheritAce == OBJECT_INHERIT_ACE && ContainerInheritAce == CONTAINER_INHERIT_ACE &&
                  InheritOnlyAce == INHERIT_ONLY_ACE && InheritedAce == INHERITED_ACE,
              "the rules' entries of access lists are winnt.h's");
static_assert(kChangingRights == (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                  FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL |
                                  GENERIC_WRITE),
              "the changing rights are winnt.h's");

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

Trustee trustee_of(PSID sid)
{
    if (is_trusted_owner(sid)) {
        return Trustee::Own;
    }
    // OWNER RIGHTS names the current owner; CREATOR OWNER stands for it where it is met.
    if (::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) != 0 || ::IsWellKnownSid(sid, WinCreatorOwnerSid) != 0) {
        return Trustee::Owner;
    }
    return Trustee::Other;
}

// Whether the access list lets an account other than the run's own change the entry. No list
// at all grants everything to everyone; a list that cannot be read is not trusted.
bool others_may_write(PACL list, bool ownerIsOwn)
{
    if (list == nullptr) {
        return true;
    }
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(list, index, &entry) == 0) {
            return true;
        }
        // Every type of entry has its rights right after its header; the basic allowing entry
        // has its trustee right after them.
        auto* header = static_cast<ACE_HEADER*>(entry);
        auto* basic = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        AccessEntry read{header->AceType, header->AceFlags, basic->Mask, Trustee::Other};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            read.trustee = trustee_of(&basic->SidStart);
        }
        if (lets_others_change(read, ownerIsOwn)) {
            return true;
        }
    }
    return false;
}

// The owner and access list of an open entry. GetSecurityInfo reads them through a handle that
// has READ_CONTROL, which a held folder's handle (opened to list and to pin) and an appending
// stream's lack: those are asked through a second open of the very same entry for that alone.
DWORD security_of(HANDLE handle, PSID& owner, PACL& list, PSECURITY_DESCRIPTOR& descriptor)
{
    constexpr SECURITY_INFORMATION kAsked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT, kAsked, &owner, nullptr, &list, nullptr, &descriptor);
    if (result != ERROR_ACCESS_DENIED) {
        return result;
    }
    HANDLE asked = ::ReOpenFile(handle, READ_CONTROL, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (asked == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    result = ::GetSecurityInfo(asked, SE_FILE_OBJECT, kAsked, &owner, nullptr, &list, nullptr, &descriptor);
    close_quietly(asked);
    return result;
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
    DWORD result = security_of(handle, owner, list, descriptor);
    if (result != ERROR_SUCCESS) {
        error = error_number_of(result);
        return false;
    }
    ownership.type = is_link(tag) ? EntryType::Link
                     : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                                                                            : EntryType::File;
    ownership.ownAccount = is_trusted_owner(owner);
    ownership.othersMayWrite = others_may_write(list, ownership.ownAccount);
    ownership.sticky = false;  // Windows has no such folders
    ownership.links = information.nNumberOfLinks;
    (void)::LocalFree(descriptor);  // only read
    return true;
}

// --- The run's own bookkeeping ---

// The access list of a file or folder of the run's own bookkeeping, in listRoom: every right for
// the account that makes it, for SYSTEM and for the Administrators, and for nobody else. The
// maker is named by its own account rather than as the owner: "the owner of a new object is
// the default owner ... from the primary or impersonation token", which for an administrator's
// elevated run is the Administrators group, and the same account's later run without elevation
// must still be able to finish or remove what this one left. For a folder, the entries of
// parent's list that reach what is made inside follow, inherit-only (carried_to_private_folder):
// the message files staged there keep the access they are made with when they are renamed into
// parent, as files made there directly would have had.
alignas(DWORD) unsigned char listRoom[65532];  // the largest access list, its size a WORD's, aligned

bool private_list(PACL parent, PACL& list, int& error)
{
    PSID user = process_user();
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    unsigned char administratorsSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof(systemSid);
    DWORD administratorsSize = sizeof(administratorsSid);
    if (user == nullptr || ::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize) == 0 ||
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administratorsSid, &administratorsSize) == 0) {
        error = (user == nullptr) ? EACCES : system_error();
        return false;
    }
    PSID owners[3] = {user, systemSid, administratorsSid};
    std::size_t size = sizeof(ACL);
    for (PSID sid : owners) {
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    }
    DWORD revision = ACL_REVISION;
    std::uint8_t carried = 0;
    for (DWORD index = 0; parent != nullptr && index < parent->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(parent, index, &entry) != 0 &&
            carried_to_private_folder(static_cast<ACE_HEADER*>(entry)->AceFlags, carried)) {
            size += static_cast<ACE_HEADER*>(entry)->AceSize;
        }
    }
    if (parent != nullptr && parent->AclRevision > revision) {
        revision = parent->AclRevision;  // an object entry among them
    }
    size = (size + sizeof(DWORD) - 1) & ~(sizeof(DWORD) - 1);
    list = reinterpret_cast<PACL>(listRoom);
    if (size > sizeof(listRoom) || ::InitializeAcl(list, static_cast<DWORD>(size), revision) == 0) {
        error = (size > sizeof(listRoom)) ? ENOSPC : system_error();
        return false;
    }
    for (PSID sid : owners) {
        if (::AddAccessAllowedAce(list, revision, FILE_ALL_ACCESS, sid) == 0) {
            error = system_error();
            return false;
        }
    }
    alignas(DWORD) static unsigned char copy[65532];
    for (DWORD index = 0; parent != nullptr && index < parent->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(parent, index, &entry) == 0) {
            continue;  // counted the same way above: not carried
        }
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (!carried_to_private_folder(header->AceFlags, carried)) {
            continue;
        }
        std::memcpy(copy, entry, header->AceSize);
        reinterpret_cast<ACE_HEADER*>(copy)->AceFlags = carried;
        if (::AddAce(list, revision, MAXDWORD, copy, header->AceSize) == 0) {
            error = system_error();
            return false;
        }
    }
    return true;
}

// A security descriptor of list, protected from the grants of the folder it is made in.
bool protected_descriptor(PACL list, SECURITY_DESCRIPTOR& descriptor, int& error)
{
    if (::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) == 0 ||
        ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

}  // namespace

bool win32::is_trusted_owner(PSID owner)
{
    PSID user = process_user();
    return owner != nullptr && ((user != nullptr && ::EqualSid(owner, user) != 0) ||
                                ::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
                                ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0);
}

bool os_make_private_folder_at(OsHandle parent, const char* name, int& error)
{
    // The parent's list; where its file system keeps none (FAT, some network file systems),
    // every account may change what is in it anyway, and the folder is made as any other.
    PSID parentOwner = nullptr;
    PACL parentList = nullptr;
    PSECURITY_DESCRIPTOR parentDescriptor = nullptr;
    DWORD result = security_of(record_of(parent).folder, parentOwner, parentList, parentDescriptor);
    if (result == ERROR_NOT_SUPPORTED || result == ERROR_INVALID_FUNCTION) {
        return os_make_folder_at(parent, name, error);
    }
    if (result != ERROR_SUCCESS) {
        error = error_number_of(result);
        return false;
    }
    PACL list = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    bool made = private_list(parentList, list, error) && protected_descriptor(list, descriptor, error) &&
                entry_path(record_of(parent).path, name, entryRoom, error);
    (void)::LocalFree(parentDescriptor);  // copied into the new list by now
    if (!made) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    // While the run holds the folder (its handle shares no deleting, and the folder's lock), no
    // other open removes or renames it.
    if (::CreateDirectoryW(entryRoom.text(), &attributes) == 0) {
        error = system_error();
        return false;
    }
    return true;
}

bool os_create_private_at(OsHandle folder, const char* name, OsHandle& file, int& error)
{
    PACL list = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    if (!private_list(nullptr, list, error) || !protected_descriptor(list, descriptor, error) ||
        !entry_path(record_of(folder).path, name, entryRoom, error)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    // Shared for reading alone: while it is held, no other open writes, renames or deletes it.
    return create_new(entryRoom, FILE_SHARE_READ, &attributes, file, error);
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
