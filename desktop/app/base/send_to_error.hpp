#pragma once
// Why the file manager's "Send to" entries were not brought up to date, by kind. At the top, apart from the
// service's header (files/send_to.hpp), so that the installer (setup/), which only passes the words on to its
// progress file, need link neither the service nor the core host.

#include <string>

namespace vellumtide::desktop::send_to {

struct EntriesError {
    enum class Kind {
        NoFolder,     // there is no applications folder: neither XDG_DATA_HOME nor HOME is set
        NoPhones,     // the paired phones could not be read from the data folder
        Unreadable,   // the applications folder could not be listed
        Unwritable,   // the applications folder or an entry could not be made or written
        Unremovable,  // the entry of a phone no longer paired could not be removed
    };
    Kind kind = Kind::Unwritable;
    std::string message;
    bool operator==(const EntriesError&) const = default;
};

}  // namespace vellumtide::desktop::send_to
