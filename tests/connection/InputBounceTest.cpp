/*
 * Runs scripted input changes through InputBounce and checks in which frame, and in what order,
 * the resulting actions run. A case lists its changes frame by frame; RunScript plays them with
 * one ProcessBouncedInputsForOneFrame call between frames and returns a text record of each action
 * as it runs. The cases expect a repeated change of one key to wait for a later frame, and other
 * changes to wait behind it until the queue has drained.
 */
#include "connection/InputBounce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One change within a frame: the input's key and its new state.
struct Change {
    const char* key;
    bool state;
};

struct BounceCase {
    const char* name;
    std::vector<std::vector<Change>> frames; // changes of frames 0, 1, 2, ...
    std::vector<std::string> submitted;      // "frame:key=state", in the order they ran
};

// Each frame starts with the per-poll processing (as the polling thread does before it
// dispatches new input), then makes its changes; a few empty frames follow the script.
std::vector<std::string> RunScript(const BounceCase& c)
{
    velmora::InputBounce bounce;
    std::vector<std::string> submitted;
    // The four extra frames let held changes come out after the script ends. The burst of four
    // changes in frame 0 finishes in frame 3, so frame 4 is left to show any unexpected extra
    // action.
    const size_t frames = c.frames.size() + 4;
    for (size_t f = 0; f < frames; ++f) {
        if (f > 0)
            bounce.ProcessBouncedInputsForOneFrame();
        if (f >= c.frames.size())
            continue;
        for (const Change& change : c.frames[f]) {
            const std::string key = change.key;
            // f is captured by reference so that an action held back records the frame it runs in,
            // not the one it was made in. The key is copied because the local string is gone by
            // then.
            bounce.BounceByFrame(change.state, key, [&submitted, &f, key](bool state) {
                submitted.push_back(std::to_string(f) + ":" + key + "=" + (state ? "1" : "0"));
            });
        }
    }
    return submitted;
}

TEST(InputBounce, FrameScripts)
{
    // In the draining case, frame 1 runs the held release, but a press is still queued, so the k37
    // press made in frame 1 waits behind it: the queued press runs in frame 2 and k37 in frame 3.
    const BounceCase cases[] = {
        {"press then release in one frame",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0"}},
        {"press, release, press in one frame",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}, {"key_p0_k36", true}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0", "2:key_p0_k36=1"}},
        {"the same state twice is dropped",
         {{{"key_p0_k36", true}, {"key_p0_k36", true}}, {{"key_p0_k36", false}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0"}},
        {"two keys in one frame both run at once",
         {{{"key_p0_k36", true}, {"key_p0_k37", true}}},
         {"0:key_p0_k36=1", "0:key_p0_k37=1"}},
        {"while holding, an unrelated key waits too",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}, {"key_p0_k40", true}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0", "1:key_p0_k40=1"}},
        {"a held frame runs its actions in key order",
         {{{"key_p0_k40", true}, {"key_p0_k40", false}, {"coin_p0", true}, {"key_p0_k36", true}}},
         {"0:key_p0_k40=1", "1:coin_p0=1", "1:key_p0_k36=1", "1:key_p0_k40=0"}},
        {"changes while the queue drains wait for a later frame",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}, {"key_p0_k36", true}}, {{"key_p0_k37", true}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0", "2:key_p0_k36=1", "3:key_p0_k37=1"}},
        {"immediate again at the first empty frame",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}}, {}, {}, {{"key_p0_k37", true}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0", "3:key_p0_k37=1"}},
        {"immediate from the frame after the last held one",
         {{{"key_p0_k36", true}, {"key_p0_k36", false}}, {}, {{"key_p0_k37", true}, {"key_p0_k38", true}}},
         {"0:key_p0_k36=1", "1:key_p0_k36=0", "2:key_p0_k37=1", "2:key_p0_k38=1"}},
        {"a burst of n changes takes n frames",
         {{{"start_p1", true}, {"start_p1", false}, {"start_p1", true}, {"start_p1", false}}},
         {"0:start_p1=1", "1:start_p1=0", "2:start_p1=1", "3:start_p1=0"}},
    };
    for (const BounceCase& c : cases)
        EXPECT_EQ(RunScript(c), c.submitted) << c.name;
}

} // namespace
