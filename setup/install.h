// Installing or upgrading the assistant in a folder: the executable from the setup's
// resources, the first config.json when none exists, the uninstaller, the shortcuts, the
// autorun value and the uninstall record.
#pragma once

#include <string>

namespace lmj {

struct InstallOptions {
    std::wstring folder;
    bool desktop_shortcut = true;
    bool start_menu_shortcut = true;
    bool autorun = false;          // false removes an existing autorun value
    bool create_shortcuts = true;  // when false no shortcut is made at all
};

// The message an install gives for a folder the setup will not install into.
std::wstring RefusedInstallFolderText(const std::wstring& folder);

// Runs the install steps in order; false with the error text at the first required step that
// fails (earlier steps are not undone). A folder that fails the install-folder rules is refused
// before anything is touched.
bool InstallTo(const InstallOptions& options, std::wstring* error);

// Writes the RCDATA resource of the setup executable to the path through a temporary file
// beside it that then replaces the target, so a failed write never damages the file that was
// there. The replacing move is retried while the target is locked (12 attempts, 250 ms apart).
bool ExtractResourceToFile(int resource_id, const std::wstring& path);

bool CreateShortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& working_dir, const std::wstring& description, const std::wstring& icon_path);

}  // namespace lmj
