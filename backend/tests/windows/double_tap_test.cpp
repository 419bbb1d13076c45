/*
 * Checks the recogniser of a double tap on Ctrl with scripted key presses on a made-up clock, so
 * three minutes of holding take no real time. A script is a list of stretches; one function walks
 * it, polls the recogniser and counts the polls that report a double tap. The table then fixes
 * both sides of each limit: a press may last 350 ms, and two releases may lie 500 ms apart.
 */
#include "windows/quick_capture/double_tap.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

using namespace std::chrono_literals;

/// What the keyboard shows for a stretch of time.
enum class Keys {
    Up,         // nothing down
    Ctrl,       // Ctrl alone
    CtrlOther,  // Ctrl with another key
    Other,      // another key, Ctrl up
    Off,        // the gesture is switched off
    Back,       // no polls: the clock jumps back by the stretch's length
};

// For Back, ms is how far the clock jumps, not how long something lasts.
struct Stretch {
    Keys keys;
    int ms;
};

/// Polls every 16 ms through each stretch, the first poll at its start, so
/// a Ctrl stretch of N ms is a press of exactly N ms; answers the events.
int events_for(const std::vector<Stretch>& stretches) {
    // One recogniser serves the whole script, so a tap in one stretch can pair with a tap in a
    // later one.
    DoubleCtrlRecogniser recogniser;
    // Starting an hour after the clock's zero leaves room for the 5000 ms jump back.
    auto now = DoubleCtrlRecogniser::TimePoint{} + 1h;
    int events = 0;
    for (const Stretch& stretch : stretches) {
        const std::chrono::milliseconds length(stretch.ms);
        if (stretch.keys == Keys::Back) {
            // The recogniser is not told of the jump; it meets the earlier time at the next poll.
            now -= length;
            continue;
        }
        const auto end = now + length;
        // The last step is cut short so that the next stretch is polled exactly at its start. A
        // 100 ms stretch is polled at 0, 16 and so on to 96, then the step is 4 and the release is
        // seen at 100. With full steps, presses of 350 and 351 ms would both seem to end at 352,
        // and the limit could not be tested.
        for (; now < end; now += std::min<std::chrono::nanoseconds>(16ms, end - now)) {
            if (stretch.keys == Keys::Off) {
                recogniser.reset();
                continue;
            }
            // Ctrl followed directly by Other makes the first poll without Ctrl already show the
            // other key, which spoils the press. If an Up stretch comes between, the tap has ended
            // cleanly and later typing leaves it alone.
            const bool ctrl = stretch.keys == Keys::Ctrl || stretch.keys == Keys::CtrlOther;
            const bool other = stretch.keys == Keys::CtrlOther || stretch.keys == Keys::Other;
            events += recogniser.poll(now, ctrl, other) ? 1 : 0;
        }
    }
    // One last poll with everything up ends a press still running.
    events += recogniser.poll(now, false, false) ? 1 : 0;
    return events;
}

// Releases lie 180 ms apart (100 up and 80 down), well inside both limits. A pair uses up both its
// taps, so three taps give one event, four give two and a thousand give 500.
std::vector<Stretch> taps(int count) {
    std::vector<Stretch> out;
    for (int n = 0; n < count; ++n) {
        out.push_back({Keys::Ctrl, 80});
        out.push_back({Keys::Up, 100});
    }
    return out;
}

TEST(DoubleCtrlRecogniser, CountsTwoQuickTapsOfCtrlAloneAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        int events;
    };
    const std::vector<Stretch> thousand_taps = taps(1000);
    // The gap is measured from release to release. With 100 down, 400 up and 100 down, the
    // releases fall at 100 and 600 and count; with 401 up they are 501 apart and do not. An
    // expired tap is dropped while Ctrl is up: in the last row the release is at 100, polling runs
    // on to 700, and the clock then returns to 200. The second release at 300 seems only 200 ms
    // later, yet nothing pairs.
    const Case cases[] = {
        {"two 100 ms taps 200 ms apart",
         {{Keys::Ctrl, 100}, {Keys::Up, 200}, {Keys::Ctrl, 100}},
         1},
        {"Ctrl held 400 ms, then a tap",
         {{Keys::Ctrl, 400}, {Keys::Up, 100}, {Keys::Ctrl, 100}},
         0},
        {"Ctrl+C, then a tap",
         {{Keys::Ctrl, 50},
          {Keys::CtrlOther, 50},
          {Keys::Ctrl, 30},
          {Keys::Up, 100},
          {Keys::Ctrl, 100}},
         0},
        {"Ctrl+C and a tap before it pair with nothing",
         {{Keys::Ctrl, 100},
          {Keys::Up, 50},
          {Keys::CtrlOther, 60},
          {Keys::Up, 50},
          {Keys::Ctrl, 100}},
         0},
        {"a key still down as Ctrl goes up spoils the press and the tap before it",
         {{Keys::Ctrl, 100},
          {Keys::Up, 100},
          {Keys::Ctrl, 100},
          {Keys::Other, 20},
          {Keys::Up, 50},
          {Keys::Ctrl, 100}},
         0},
        {"a tap, A typed with Ctrl up, a tap within 500 ms",
         {{Keys::Ctrl, 100}, {Keys::Up, 50}, {Keys::Other, 60}, {Keys::Up, 50}, {Keys::Ctrl, 100}},
         1},
        {"releases 600 ms apart", {{Keys::Ctrl, 100}, {Keys::Up, 500}, {Keys::Ctrl, 100}}, 0},
        {"releases 600 ms apart, then a third tap within 500 ms of the second",
         {{Keys::Ctrl, 100},
          {Keys::Up, 500},
          {Keys::Ctrl, 100},
          {Keys::Up, 200},
          {Keys::Ctrl, 100}},
         1},
        {"switched off between the taps",
         {{Keys::Ctrl, 100}, {Keys::Up, 50}, {Keys::Off, 100}, {Keys::Up, 50}, {Keys::Ctrl, 100}},
         0},
        {"switched off during the second press",
         {{Keys::Ctrl, 100}, {Keys::Up, 50}, {Keys::Ctrl, 50}, {Keys::Off, 50}, {Keys::Ctrl, 50}},
         0},
        {"switched off between the taps, then a new pair",
         {{Keys::Ctrl, 100},
          {Keys::Up, 50},
          {Keys::Off, 100},
          {Keys::Up, 50},
          {Keys::Ctrl, 100},
          {Keys::Up, 100},
          {Keys::Ctrl, 100}},
         1},
        {"three taps", taps(3), 1},
        {"four taps", taps(4), 2},
        {"a thousand quick taps", thousand_taps, 500},
        {"Ctrl held for three minutes, then two taps",
         {{Keys::Ctrl, 180'000},
          {Keys::Up, 100},
          {Keys::Ctrl, 100},
          {Keys::Up, 100},
          {Keys::Ctrl, 100}},
         1},
        {"another key down as Ctrl comes up, a key storm, then a tap",
         {{Keys::Ctrl, 100},
          {Keys::Other, 40},
          {Keys::Up, 20},
          {Keys::Other, 40},
          {Keys::Up, 20},
          {Keys::Other, 40},
          {Keys::Up, 20},
          {Keys::Ctrl, 100}},
         0},
        {"a key storm while Ctrl is up, after the first tap",
         {{Keys::Ctrl, 100},
          {Keys::Up, 20},
          {Keys::Other, 40},
          {Keys::Up, 20},
          {Keys::Other, 40},
          {Keys::Up, 20},
          {Keys::Ctrl, 100}},
         1},
        {"a tap of exactly 350 ms counts",
         {{Keys::Ctrl, 350}, {Keys::Up, 100}, {Keys::Ctrl, 50}},
         1},
        {"a tap of 351 ms does not", {{Keys::Ctrl, 351}, {Keys::Up, 100}, {Keys::Ctrl, 48}}, 0},
        {"a second tap of exactly 350 ms counts",
         {{Keys::Ctrl, 50}, {Keys::Up, 100}, {Keys::Ctrl, 350}},
         1},
        {"a second tap of 351 ms does not",
         {{Keys::Ctrl, 48}, {Keys::Up, 100}, {Keys::Ctrl, 351}},
         0},
        {"releases exactly 500 ms apart count",
         {{Keys::Ctrl, 100}, {Keys::Up, 400}, {Keys::Ctrl, 100}},
         1},
        {"releases 501 ms apart do not",
         {{Keys::Ctrl, 100}, {Keys::Up, 401}, {Keys::Ctrl, 100}},
         0},
        {"a clock that went back between the taps counts as no time",
         {{Keys::Ctrl, 100}, {Keys::Up, 100}, {Keys::Back, 5000}, {Keys::Ctrl, 100}},
         1},
        {"a first tap that expired while Ctrl was up stays gone when the clock goes back",
         {{Keys::Ctrl, 100}, {Keys::Up, 600}, {Keys::Back, 500}, {Keys::Ctrl, 100}},
         0},
    };
    for (const Case& c : cases) {
        // The row's name is shown with a failure, since the stretches themselves are not printed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(events_for(c.stretches), c.events);
    }
}

}  // namespace
}  // namespace vellaris::windows
