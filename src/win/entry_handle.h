// Files and folders through handles, for work in folders that other programs can write
// (deleting, and the updater's backup, replacement and logs): an entry is opened relative to its
// folder's handle without following a junction or symbolic link, judged on that open handle, a
// folder is listed through its handle, and an entry is written, moved or deleted through its
// handle. Nothing is opened again by its path after it was judged, so a link put in an entry's
// place at any moment is removed as a link or left alone, and what it points at is never entered.
#pragma once

#include <string>
#include <vector>

#include "win/unique_handle.h"

namespace lmj {

// What an opened entry is, as judged on its handle.
enum class EntryKind {
    kMissing,  // nothing of that name (or it could not be opened: in use, access denied)
    kFile,
    kFolder,
    kLink,   // a junction or symbolic link, opened as itself: deleting it removes only the link
    kOther,  // not what the name names in its folder (a link the system followed anyway) or
             // not readable: left alone
};

// One entry of a folder's listing.
struct ListedEntry {
    std::wstring name;
    std::wstring short_name;  // the 8.3 name, "" when there is none
    unsigned long attributes = 0;
    double write_time = 0;  // seconds since 1970
};

// Where a file or folder is: which volume, which file on it.
struct FileIdentity {
    unsigned long volume = 0;
    unsigned long long index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// How EntryHandle::OpenChild opens an entry to work with it: the rights it asks for, what others
// may do with the entry while it is open, and whether the entry is made.
struct EntryOpen {
    enum class Make {
        kNo,         // it must exist
        kNew,        // it must not exist yet: made now
        kIfMissing,  // made when missing
    };
    unsigned long access = 0;  // besides reading attributes and waiting on the handle
    unsigned long share = 0;
    Make make = Make::kNo;
    bool folder = false;  // a folder is opened (or made); else a file
};

// A folder to work in, held so that nobody can rename or delete it meanwhile (no delete sharing):
// its path keeps naming it while the handle lives.
EntryOpen HeldFolder(EntryOpen::Make make = EntryOpen::Make::kNo);
// A file held for reading only: nobody can write, rename or delete it while the handle lives.
EntryOpen HeldForReading();

class EntryHandle {
public:
    EntryHandle() = default;
    EntryHandle(EntryHandle&&) noexcept = default;
    EntryHandle& operator=(EntryHandle&&) noexcept = default;

    // The last part of a full path, opened relative to its parent folder (which is opened the
    // ordinary way: links above the entry are the caller's concern, as with any path).
    static EntryHandle OpenPath(const std::wstring& path);
    // The same, opened as `how` says.
    static EntryHandle OpenPath(const std::wstring& path, const EntryOpen& how);
    // The entry `name` of this folder (kMissing when this is no folder), opened to be judged and
    // deleted: it lets others do anything.
    EntryHandle OpenChild(const std::wstring& name) const;
    // The entry `name` of this folder opened (or made) as `how` says, judged as above: kMissing
    // (GetLastError says why) when it cannot be opened or made that way, kLink or kOther for
    // anything that is not a plain file or folder of that name here.
    EntryHandle OpenChild(const std::wstring& name, const EntryOpen& how) const;
    // Creates the folder `name` in this folder with the security descriptor given in SDDL,
    // which holds from the moment the folder exists. kMissing (GetLastError says why) when it
    // exists already or cannot be made.
    EntryHandle CreateChildFolder(const std::wstring& name, const std::wstring& sddl) const;

    EntryKind kind() const { return kind_; }
    // The entry's full path as the system names it ("\\?\C:\..."); "" when it is missing.
    const std::wstring& final_path() const { return final_path_; }
    unsigned long attributes() const { return attributes_; }
    bool Identity(FileIdentity* id) const;
    HANDLE get() const { return handle_.get(); }

    // The entries of this folder (without "." and ".."). False when it cannot be listed.
    bool List(std::vector<ListedEntry>* entries) const;
    // Deletes the entry through its handle: a file or a link (read-only cleared first), or a
    // folder once it is empty. False for anything else or when the system refuses.
    bool Delete();
    // Moves the entry (opened with delete access) into `folder` as `name`, replacing a file of
    // that name when `replace` (a link there is replaced as itself, never followed): a rename
    // through both handles, so what the paths name meanwhile plays no part. False (GetLastError
    // says why) when the system refuses, as it does across volumes.
    bool MoveInto(const EntryHandle& folder, const std::wstring& name, bool replace);

private:
    // Judges the freshly opened `handle` of the entry `name` of this folder.
    EntryHandle Judge(HANDLE handle, const std::wstring& name) const;
    // OpenPath with the child opened by `open`.
    template <typename OpenChildFn>
    static EntryHandle OpenPathWith(const std::wstring& path, const OpenChildFn& open);

    UniqueHandle handle_;
    EntryKind kind_ = EntryKind::kMissing;
    std::wstring final_path_;
    unsigned long attributes_ = 0;
};

// Deletes the entry and, for a folder, everything in it, through handles: files go, links go as
// links, folders once emptied; what is in use or not as listed stays. True when the entry was
// deleted. Folders deeper than 64 levels are left.
bool DeleteTreeByHandle(EntryHandle* entry);
// DeleteTreeByHandle of the entry at the path (EntryHandle::OpenPath).
bool DeleteTreeAtPath(const std::wstring& path);
// A full path as the system names it ("\\?\C:\..." or "\\?\UNC\server\...") in the form
// programs take ("C:\...", "\\server\...").
std::wstring PlainPath(const std::wstring& final_path);

// Tests only: called for every entry of a tree being deleted, with its path, once after its
// folder was listed (kListed) and once after the entry itself was opened and judged (kOpened;
// for the tree's own folder as DeleteTreeByHandle takes it over), each time just before the
// entry is used: a test swaps the entry for a link there. nullptr: none.
enum class TreeStep { kListed, kOpened };
using TreeStepHook = void (*)(const std::wstring& path, TreeStep step);
void SetTreeStepHookForTesting(TreeStepHook hook);

}  // namespace lmj
