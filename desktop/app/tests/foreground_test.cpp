// The window the user came from, over a reader of windows the test sets up: the window in front wins; else
// the first stacked one, unless the remembered window is still shown and that one does not float on top; a
// window that is gone or hidden is no target, and one whose title went empty keeps the title it had.
#include "win/foreground.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vellumtide::desktop::win::foreground {
namespace {

struct Windows final : WindowReader {
    std::optional<Candidate> in_front;
    std::optional<Candidate> stacked;
    std::set<std::uint64_t> visible;
    std::map<std::uint64_t, std::string> titles;
    std::optional<Candidate> front() override { return in_front; }
    std::optional<Candidate> first_stacked() override { return stacked; }
    bool shown(std::uint64_t window) override { return visible.contains(window); }
    std::string title(std::uint64_t window) override { return titles[window]; }
};

class Foreground : public testing::Test {
protected:
    void SetUp() override {
        m_windows = std::make_shared<Windows>();
        m_record.set_reader(m_windows);
    }
    std::shared_ptr<Windows> m_windows;
    // The fixture's own record, read through the test's windows.
    foreground::Foreground m_record;
};

TEST_F(Foreground, SamplingKeepsTheWindowTheUserWorkedIn) {
    const Target notes{1, "Notes"};
    const Target editor{2, "Editor"};
    struct Case {
        const char* name;
        std::optional<Target> remembered;
        bool remembered_shown;
        std::optional<Candidate> front;
        std::optional<Candidate> stacked;
        std::optional<Target> after;
    };
    const Case cases[] = {
        {"the window in front wins", notes, true, Candidate{editor, false}, Candidate{notes, false}, editor},
        {"nothing remembered: the first stacked", std::nullopt, false, std::nullopt, Candidate{editor, false}, editor},
        {"a shown window stays", notes, true, std::nullopt, Candidate{editor, false}, notes},
        {"unless the stacked one floats on top", notes, true, std::nullopt, Candidate{editor, true}, editor},
        {"a hidden window gives way", notes, false, std::nullopt, Candidate{editor, false}, editor},
        {"no candidate changes nothing", notes, false, std::nullopt, std::nullopt, notes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_record.remember(c.remembered);
        m_windows->visible.clear();
        if (c.remembered && c.remembered_shown) m_windows->visible.insert(c.remembered->window);
        m_windows->in_front = c.front;
        m_windows->stacked = c.stacked;
        m_record.sample();
        m_record.set_reader(nullptr);  // read back what was remembered, as it is
        EXPECT_EQ(m_record.remembered_target(), c.after);
        m_record.set_reader(m_windows);
    }
}

TEST_F(Foreground, TheTargetIsAWindowStillShownWithItsTitleNow) {
    m_record.remember(Target{7, "Draft — Notes"});
    EXPECT_EQ(m_record.remembered_target(), std::nullopt) << "gone or hidden";
    m_windows->visible = {7};
    EXPECT_EQ(m_record.remembered_target(), (Target{7, "Draft — Notes"})) << "kept while it was hidden; its title went empty";
    m_windows->titles[7] = "Final — Notes";
    EXPECT_EQ(m_record.remembered_target(), (Target{7, "Final — Notes"}));
    m_record.remember(std::nullopt);
    EXPECT_EQ(m_record.remembered_target(), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::win::foreground
