/*
 * Checks a registry whose hives are kept as JSON files in the folder given to each Registry
 * object. Tests often write through one instance and read through another on the same folder, so
 * what they see has to come from the file and not from memory. A failed call carries a
 * RegistryError, and its kind is compared because callers need to tell a missing key from a bad
 * path, a damaged file or a value of another kind. Some tests write the hive file by hand to fix
 * which formats are accepted, and the last one lets several processes write at once.
 */
#include "vellumtide/windows/registry.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vellumtide::platform::windows {
namespace {

using Kind = RegistryError::Kind;
constexpr std::string_view clsid_key = "SOFTWARE\\Classes\\CLSID\\{8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40}";

TEST(RegistryFolder, FollowsTheConfigurationFolderConvention) {
    EXPECT_EQ(registry_folder("/x/config", "/home/u"), std::filesystem::path("/x/config/vellumtide/registry"));
    // A relative configuration folder is passed over as if it were unset, and the home folder's
    // .config is used. With neither given there is no folder to name, hence nullopt.
    EXPECT_EQ(registry_folder("relative", "/home/u"), std::filesystem::path("/home/u/.config/vellumtide/registry"));
    EXPECT_EQ(registry_folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Registry, ValuesSurviveAcrossInstancesAndCompareWithoutCase) {
    TempDir dir;
    // A value without a name is the key's default value.
    const RegistryValue values[] = {{std::nullopt, "Media Source"}, {"ThreadingModel", "Both"}};
    ASSERT_TRUE(Registry(dir.path()).set_values(Hive::LocalMachine, std::string(clsid_key) + "\\InprocServer32", values));

    // A second instance on the same folder can know the values only from what the first one wrote
    // to disk.
    const Registry later(dir.path());
    EXPECT_EQ(later.get_string(Hive::LocalMachine, std::string(clsid_key) + "\\inprocserver32", std::nullopt),
              "Media Source");
    EXPECT_EQ(later.get_string(Hive::LocalMachine, "software\\classes\\clsid\\{8e6c3b74-5d4a-4b9e-9a12-7c8f1e2d3a40}"
                                                   "\\InprocServer32",
                               "threadingmodel"),
              "Both");
    // The parents were made on the way; the other hive is apart.
    EXPECT_TRUE(later.key_exists(Hive::LocalMachine, clsid_key));
    EXPECT_FALSE(later.key_exists(Hive::CurrentUser, clsid_key));
    // Setting again replaces the datum, not adds a second value.
    const RegistryValue replaced[] = {{"threadingmodel", "Apartment"}};
    // The instance is const and still writes, because what changes is the hive's file. The name in
    // lower case must hit the existing value.
    ASSERT_TRUE(later.set_values(Hive::LocalMachine, std::string(clsid_key) + "\\InprocServer32", replaced));
    EXPECT_EQ(later.get_string(Hive::LocalMachine, std::string(clsid_key) + "\\InprocServer32", "ThreadingModel"),
              "Apartment");
}

TEST(Registry, SettingWhatIsThereLeavesTheFileAsItWas) {
    TempDir dir;
    const Registry registry(dir.path());
    const RegistryValue values[] = {{"DisplayName", "Vellumtide"}};
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "Software\\App", values));
    const auto file = registry.hive_file(Hive::CurrentUser);
    // Gives 0 when the file cannot be read, which the ASSERT_NE below turns into a failure instead
    // of letting two failed calls compare equal.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto written = inode();
    ASSERT_NE(written, 0u);
    // A write replaces the file by renaming a new one over it: the same values again make no new file.
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "software\\app", values));
    // The call above also spelled the key in lower case, which must not count as a change.
    EXPECT_EQ(inode(), written);
    const RegistryValue changed[] = {{"DisplayName", "Vellumtide Beta"}};
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "Software\\App", changed));
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "Software\\App", "DisplayName"), "Vellumtide Beta");
}

TEST(Registry, MissingKeysAndValuesAreNotFound) {
    TempDir dir;
    const Registry registry(dir.path());
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "Software\\Nothing", std::nullopt).error().kind, Kind::NotFound);
    // An empty list of values still creates the key, so the next two checks find the key and miss
    // only the value.
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "Software\\Something", {}));
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "Software\\Something", "x").error().kind, Kind::NotFound);
    EXPECT_EQ(registry.delete_value(Hive::CurrentUser, "Software\\Something", "x").error().kind, Kind::NotFound);
    EXPECT_EQ(registry.delete_tree(Hive::CurrentUser, "Software\\Nothing").error().kind, Kind::NotFound);
}

TEST(Registry, OpeningForWritingNeedsTheKeyUnlessCreating) {
    TempDir dir;
    const Registry registry(dir.path());
    const RegistryValue value[] = {{"Vellumtide", "\"/opt/v/vellumtide-desktop\" --minimized"}};
    // The last argument, false, forbids creating the key, so the write fails where the default
    // would have made it.
    EXPECT_EQ(registry.set_values(Hive::CurrentUser, "Software\\Missing", value, false).error().kind, Kind::NotFound);
    // Every user has the Run key, even in a fresh hive.
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, run_key, value, false));
    // The name in capitals must remove the value stored as Vellumtide.
    EXPECT_TRUE(registry.delete_value(Hive::CurrentUser, run_key, "VELLUMTIDE"));
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, run_key, "Vellumtide").error().kind, Kind::NotFound);
}

TEST(Registry, DeletingATreeTakesEveryKeyBelowAndNoNeighbour) {
    TempDir dir;
    const Registry registry(dir.path());
    ASSERT_TRUE(registry.set_values(Hive::LocalMachine, "A\\B\\C", {}));
    // This neighbour begins with the same letters as the tree to be deleted. Matching on the bare
    // prefix "A\B" would take "A\BC" along, so a match has to end at a backslash or at the end of
    // the path.
    ASSERT_TRUE(registry.set_values(Hive::LocalMachine, "A\\BC", {}));
    ASSERT_TRUE(registry.delete_tree(Hive::LocalMachine, "a\\b"));
    EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "A\\B"));
    EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, "A\\B\\C"));
    EXPECT_TRUE(registry.key_exists(Hive::LocalMachine, "A\\BC"));
    // Subkeys come as bare names, not paths, and the parent A outlives the deleted tree.
    EXPECT_EQ(registry.subkeys(Hive::LocalMachine, "A"), std::vector<std::string>{"BC"});
}

TEST(Registry, ReplacingATreeDropsWhatWasThere) {
    TempDir dir;
    const Registry registry(dir.path());
    // This key is not in the new list, so it would show up among the subkeys below if the
    // replacement merely added to the tree.
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "T\\old", {}));
    const RegistrySubkey subkeys[] = {{"0", {{"Title", "first"}}}, {"1", {{"Title", "second"}}}};
    ASSERT_TRUE(registry.replace_tree(Hive::CurrentUser, "T", subkeys));
    EXPECT_EQ(registry.subkeys(Hive::CurrentUser, "T"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "T\\1", "Title"), "second");
}

TEST(Registry, RefusesBadPathsAndTextThatIsNotUtf8) {
    TempDir dir;
    const Registry registry(dir.path());
    // An empty path names no key, and the doubled backslash in the next check leaves an empty part
    // between A and B.
    EXPECT_EQ(registry.set_values(Hive::CurrentUser, "", {}).error().kind, Kind::Invalid);
    EXPECT_EQ(registry.set_values(Hive::CurrentUser, "A\\\\B", {}).error().kind, Kind::Invalid);
    // The bytes FF and FE occur nowhere in valid UTF-8, so this text could not be stored in the
    // JSON file as it is.
    const RegistryValue bad[] = {{std::nullopt, std::string("\xff\xfe")}};
    EXPECT_EQ(registry.set_values(Hive::CurrentUser, "A", bad).error().kind, Kind::Invalid);
    // A refused write leaves the hive as it was.
    EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, "A"));
}

TEST(Registry, ADamagedHiveIsReportedNotReplaced) {
    TempDir dir;
    const Registry registry(dir.path());
    { std::ofstream(registry.hive_file(Hive::LocalMachine)) << "{not json"; }
    // Corrupt and not NotFound: a caller must not take a damaged hive for an empty one.
    EXPECT_EQ(registry.get_string(Hive::LocalMachine, "A", std::nullopt).error().kind, Kind::Corrupt);
    // Writing must fail too, since a fresh file put in its place would wipe out what might still
    // be recovered.
    EXPECT_EQ(registry.set_values(Hive::LocalMachine, "A", {}).error().kind, Kind::Corrupt);
}

TEST(Registry, ValuesKeepTheirKindAndAreReadOnlyAsIt) {
    TempDir dir;
    const Registry registry(dir.path());
    // Text made of digits, so that the check for WrongKind below shows that the stored kind
    // decides and not the look of the text.
    const RegistryValue text[] = {{"Text", "12"}};
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "K", text));
    ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, "K", "Number", 0));
    ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, "K", "Top", 0xFFFF'FFFFu));
    ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, "K", std::nullopt, 7));
    const Registry again(dir.path());
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "k", "number"), 0u) << "a stored 0 is found";
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "K", "Top"), 0xFFFF'FFFFu);
    // An empty name and nullopt mean the same value: it was set with nullopt and is read with "".
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "K", ""), 7u) << "the default value";
    EXPECT_EQ(again.get_string(Hive::CurrentUser, "K", "Text"), "12");
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "K", "Text").error().kind, Kind::WrongKind);
    EXPECT_EQ(again.get_string(Hive::CurrentUser, "K", "Number").error().kind, Kind::WrongKind);
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "K", "Missing").error().kind, Kind::NotFound);
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "Nowhere", "Number").error().kind, Kind::NotFound);
    // Setting a value of the other kind replaces it whole.
    const RegistryValue now_text[] = {{"Number", "zero"}};
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, "K", now_text));
    // This instance was made before the write above, so it may not answer from what it read
    // earlier.
    EXPECT_EQ(again.get_string(Hive::CurrentUser, "K", "Number"), "zero");
    ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, "K", "Text", 3));
    EXPECT_EQ(again.get_dword(Hive::CurrentUser, "K", "Text"), 3u);
}

TEST(Registry, AHiveWrittenBeforeValuesHadKindsStillReads) {
    TempDir dir;
    const Registry registry(dir.path());
    {
        // These values have no "type" field. They read as text, and also as a number if the whole
        // text is a decimal that fits 32 bits: 4294967295 is the largest that does, and 4294967296
        // is one too many. A sign, a 0x prefix, a trailing blank or an empty text makes it
        // WrongKind.
        std::ofstream(registry.hive_file(Hive::CurrentUser)) << R"({"keys": [{"path": "K", "values": [
            {"name": "Word", "data": "dark"}, {"name": "Zero", "data": "0"}, {"name": "Max", "data": "4294967295"},
            {"name": "Over", "data": "4294967296"}, {"name": "Minus", "data": "-1"}, {"name": "Hex", "data": "0x1"},
            {"name": "Blank", "data": "1 "}, {"name": "Empty", "data": ""}]}]})";
    }
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "K", "Word"), "dark");
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "K", "Zero"), "0");
    EXPECT_EQ(registry.get_dword(Hive::CurrentUser, "K", "Zero"), 0u);
    EXPECT_EQ(registry.get_dword(Hive::CurrentUser, "K", "Max"), 0xFFFF'FFFFu);
    for (const char* name : {"Word", "Over", "Minus", "Hex", "Blank", "Empty"})
        EXPECT_EQ(registry.get_dword(Hive::CurrentUser, "K", name).error().kind, Kind::WrongKind) << name;
    // A write elsewhere in the hive keeps the old values as they were.
    ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, "Other", "N", 1));
    // The write to another key touches the same file. If it had given Max a kind on the way, one
    // of these two reads would now fail with WrongKind.
    EXPECT_EQ(registry.get_dword(Hive::CurrentUser, "K", "Max"), 0xFFFF'FFFFu);
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, "K", "Max"), "4294967295");
}

TEST(Registry, ABadValueKindIsADamagedHive) {
    // In turn: a type that is not known, a number below the range, one just above it, and a number
    // written as text. An untyped "1" would be read as a number, but a declared dword has to hold
    // a JSON number.
    for (const char* value : {R"({"name": "N", "type": "binary", "data": ""})", R"({"name": "N", "type": "dword", "data": -1})",
                              R"({"name": "N", "type": "dword", "data": 4294967296})", R"({"name": "N", "type": "dword", "data": "1"})"}) {
        // A new folder for each value, so that no hive file from the round before is met.
        TempDir dir;
        const Registry registry(dir.path());
        { std::ofstream(registry.hive_file(Hive::CurrentUser)) << R"({"keys": [{"path": "K", "values": [)" << value << "]}]}"; }
        // One bad value makes the hive Corrupt. WrongKind would claim that the value is sound and
        // merely of the other kind.
        EXPECT_EQ(registry.get_dword(Hive::CurrentUser, "K", "N").error().kind, Kind::Corrupt) << value;
    }
}

TEST(MachineText, ReadsAsTheSystemsFixedBufferDoes) {
    // The longest text that is read, counted in UTF-16 units. One unit more gives nullopt, not a
    // shortened text.
    const std::string units1023(1023, 'a');
    struct Case {
        std::string name;
        std::string stored;
        std::optional<std::string> read;
    };
    // Length is counted in UTF-16 units, not bytes. After 1022 letters, a two-byte é adds one unit
    // and makes 1023, which fits, while the four-byte character adds a surrogate pair and makes
    // 1024, which does not. The explicit 12 is the 7 characters of the path, the NUL and the 4 of
    // "junk"; without it the string would end at the NUL before it was ever stored.
    const Case cases[] = {
        {"whole", units1023, units1023},
        {"one unit too long", units1023 + "a", std::nullopt},
        {"two-byte letters count once", std::string(1022, 'a') + "\xC3\xA9", std::string(1022, 'a') + "\xC3\xA9"},
        {"a surrogate pair counts twice", std::string(1022, 'a') + "\xF0\x9F\x90\x9D", std::nullopt},
        {"cut at an embedded NUL", std::string("C:\\Apps\0junk", 12), "C:\\Apps"},
        {"empty", "", ""},
    };
    TempDir dir;
    const Registry registry(dir.path());
    for (const Case& c : cases) {
        const RegistryValue v[] = {{c.name, c.stored}};
        ASSERT_TRUE(registry.set_values(Hive::LocalMachine, "Software\\Vellumtide", v));
        // The key is read in another case than it was written in, so this path ignores case as
        // well.
        EXPECT_EQ(read_hklm_string(registry, "software\\vellumtide", c.name), c.read) << c.name;
    }
    ASSERT_TRUE(registry.set_dword(Hive::LocalMachine, "Software\\Vellumtide", "Number", 5));
    EXPECT_EQ(read_hklm_string(registry, "Software\\Vellumtide", "Number"), std::nullopt) << "not text";
    EXPECT_EQ(read_hklm_string(registry, "Software\\Vellumtide", "Missing"), std::nullopt);
    EXPECT_EQ(read_hklm_string(registry, "Software\\Missing", "whole"), std::nullopt);
    // get and set report errors with a kind, but this function folds a number, a missing value, a
    // missing key and an empty path into the same nullopt.
    EXPECT_EQ(read_hklm_string(registry, "", "whole"), std::nullopt) << "the root holds no values here";
}

TEST(Registry, WritersInSeveralProcessesLoseNothing) {
    TempDir dir;
    constexpr int writers = 4;
    constexpr int each = 25;
    std::vector<pid_t> children;
    // The children are started before any is waited for, so that their writes overlap. A write
    // replaces the whole file, so a writer that read it before another's change and renamed after
    // it would drop that change unless the processes take turns.
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const Registry registry(dir.path());
            for (int i = 0; i < each; ++i) {
                // Names run from "w0-0" to "w3-24", 100 in all, and no two are alike, so a lost
                // write leaves a gap that the final loop finds.
                const RegistryValue v[] = {{"w" + std::to_string(w) + "-" + std::to_string(i), "x"}};
                if (!registry.set_values(Hive::CurrentUser, "Shared", v)) ::_exit(1);
            }
            ::_exit(0);
        }
        // Only the parent gets here, as the child leaves through _exit on both of its paths.
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that failed to write is reported here, before its missing values could pass for
        // lost ones.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Registry registry(dir.path());
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < each; ++i)
            EXPECT_TRUE(registry.get_string(Hive::CurrentUser, "Shared", "w" + std::to_string(w) + "-" + std::to_string(i)))
                << w << " " << i;
}

}  // namespace
}  // namespace vellumtide::platform::windows
