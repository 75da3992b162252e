// The engine's coders: made from a method string, shared between connections of one
// stream, and released once no connection links them.
#include "LogCapture.h"
#include "TestEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtest::AddIdleRecord;
using kxtest::TestEngine;

// The tests call a TestEngine directly, without starting it. AllocateCoder makes or finds a
// CCoderInfo, LinkDecoderToConnection ties it to a connection record, and the unlink calls undo
// that tie, releasing the coder with the last one. A link is kept on both sides, in the record's
// lists and in the coder's own, and the tests look at either side. Once a coder may be gone, its
// pointer is only handed to CheckCoderAvailable as a value and not dereferenced.
constexpr const char* kVideoMethod = "[I:[320,240,1,3]]";
constexpr const char* kAudioMethod = "[I:[2,16,48000,3,1]]";

TEST(KXEngineCoders, AnEqualCoderIsSharedRatherThanMadeAgain)
{
    struct Case {
        const char* name;
        eCoderClasses coderClass;
        int streamId;
        const char* method;
        bool shared; // with the first video coder, stream 0
    } const cases[] = {
        {"same class, stream and method", CODER_CLASS_VIDEO, 0, kVideoMethod, true},
        {"another stream", CODER_CLASS_VIDEO, 1, kVideoMethod, false},
        {"another method", CODER_CLASS_VIDEO, 0, "[I:[640,480,1,3]]", false},
    };
    for (const Case& c : cases) {
        // A fresh engine for each case keeps the coder counts at 1 or 2, whatever earlier cases
        // allocated.
        TestEngine engine;
        // Starting at true shows that the first allocation really writes false here and does not
        // just leave the flag alone.
        bool shared = true;
        CCoderInfo* first = engine.AllocateCoder(CODER_CLASS_VIDEO, 0, kVideoMethod, &shared);
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_FALSE(shared) << c.name;
        EXPECT_EQ(first->methodString, kVideoMethod) << c.name;
        EXPECT_EQ(first->coder->GetCoderClass(), CODER_CLASS_VIDEO) << c.name;
        EXPECT_EQ(engine.FindCoderInfo(first->coder.get()), first) << c.name;

        // The capture starts after the first allocation, so a re-use message can only come from
        // the second.
        LogCapture log;
        CCoderInfo* second = engine.AllocateCoder(c.coderClass, c.streamId, c.method, &shared);
        ASSERT_NE(second, nullptr) << c.name;
        // Pointer, flag, log line and count have to agree: a shared coder leaves one in the
        // engine, while a change of stream or method alone is enough to make a second.
        EXPECT_EQ(second == first, c.shared) << c.name;
        EXPECT_EQ(shared, c.shared) << c.name;
        EXPECT_EQ(log.Contains("AllocateCoder: Re-using a coder as shared."), c.shared) << c.name;
        EXPECT_EQ(engine.GetCoderCount(), c.shared ? 1u : 2u) << c.name;
        if (c.shared) {
            EXPECT_EQ(first->coder->GetKeyState(), 1) << c.name << ": the joining peer starts at a key frame";
        }
    }
}

TEST(KXEngineCoders, AMethodStringThatDoesNotSetUpGivesNoCoder)
{
    LogCapture log;
    TestEngine engine;
    EXPECT_EQ(engine.AllocateCoder(CODER_CLASS_AUDIO, 0, "[Q:1]"), nullptr);
    EXPECT_TRUE(log.Contains("AllocateCoder: Setup failed (Bad method string? '[Q:1]') There will be no audio."));
    EXPECT_EQ(engine.AllocateCoder(CODER_CLASS_AUDIO, 0, nullptr), nullptr);
    // Neither failed allocation may leave a half-made coder behind in the engine's list.
    EXPECT_EQ(engine.GetCoderCount(), 0u);

    // The method string is one that works elsewhere, so the null result comes from the overridden
    // factory and not from a failed setup.
    class NoCoders : public TestEngine {
    public:
        std::unique_ptr<CCoder> createCoder() override { return nullptr; }
    } none;
    EXPECT_EQ(none.AllocateCoder(CODER_CLASS_VIDEO, 0, kVideoMethod), nullptr);
    EXPECT_TRUE(log.Contains("AllocateCoder: (impossible?) new operator returned null."));
}

TEST(KXEngineCoders, ACoderGoesWhenItsLastConnectionUnlinks)
{
    TestEngine engine;
    auto a = AddIdleRecord(engine);
    auto b = AddIdleRecord(engine);
    CCoderInfo* video = engine.AllocateCoder(CODER_CLASS_VIDEO, 0, kVideoMethod);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(engine.LinkDecoderToConnection(video, a.get()));
    ASSERT_TRUE(engine.LinkDecoderToConnection(video, b.get()));
    // The coder's class picks the list: a video coder is added to videoDecoders and leaves
    // audioDecoders empty.
    EXPECT_EQ(a->videoDecoders, std::vector<CCoderInfo*>{video});
    EXPECT_TRUE(a->audioDecoders.empty());

    // The result tells whether a link was removed, not whether the coder was released: it is true
    // here although the coder lives on.
    EXPECT_TRUE(engine.UnlinkCoderFromConnection(video, a.get(), false));
    EXPECT_TRUE(a->videoDecoders.empty());
    EXPECT_TRUE(engine.CheckCoderAvailable(video)) << "still linked to the second connection";
    // A repeated unlink must not count against the second connection's link, or the coder would be
    // released while still in use.
    EXPECT_FALSE(engine.UnlinkCoderFromConnection(video, a.get(), false)) << "no link left to remove";
    EXPECT_TRUE(engine.CheckCoderAvailable(video));

    EXPECT_TRUE(engine.UnlinkCoderFromConnection(video, b.get(), false));
    EXPECT_FALSE(engine.CheckCoderAvailable(video));
    EXPECT_EQ(engine.GetCoderCount(), 0u);
    EXPECT_TRUE(b->videoDecoders.empty());
}

TEST(KXEngineCoders, UnlinkingAConnectionReleasesEveryCoderOnlyItUsed)
{
    TestEngine engine;
    auto a = AddIdleRecord(engine);
    auto b = AddIdleRecord(engine);
    CCoderInfo* video = engine.AllocateCoder(CODER_CLASS_VIDEO, 0, kVideoMethod);
    CCoderInfo* audio = engine.AllocateCoder(CODER_CLASS_AUDIO, 0, kAudioMethod);
    // The audio method is the same as above, but stream 1 keeps this from being shared with the
    // coder of stream 0.
    CCoderInfo* sharedAudio = engine.AllocateCoder(CODER_CLASS_AUDIO, 1, kAudioMethod);
    CCoderInfo* output = engine.AllocateCoder(CODER_CLASS_VIDEO, 2, kVideoMethod);
    ASSERT_TRUE(video && audio && sharedAudio && output);
    ASSERT_TRUE(engine.LinkDecoderToConnection(video, a.get()));
    ASSERT_TRUE(engine.LinkDecoderToConnection(audio, a.get()));
    ASSERT_TRUE(engine.LinkDecoderToConnection(sharedAudio, a.get()));
    ASSERT_TRUE(engine.LinkDecoderToConnection(sharedAudio, b.get()));
    // A coder whose output goes to the peer (the server's side of a link).
    a->outputCoders.push_back(output);
    // Both directions are entered by hand, since LinkDecoderToConnection fills only the decoder
    // side of a link.
    output->sendsToConnections.push_back(a.get());
    // Coders feeding one another forget the one that goes.
    video->feedsCoders.push_back(sharedAudio);
    // With both ends recorded, releasing video has to clear this entry too; otherwise sharedAudio
    // would keep a pointer to a coder that is gone.
    sharedAudio->fedByCoders.push_back(video);

    // Of the four coders, three have no connection but this one and go; sharedAudio stays because
    // the second record still links it.
    engine.UnlinkConnection(*a);
    EXPECT_FALSE(engine.CheckCoderAvailable(video));
    EXPECT_FALSE(engine.CheckCoderAvailable(audio));
    EXPECT_FALSE(engine.CheckCoderAvailable(output));
    EXPECT_TRUE(engine.CheckCoderAvailable(sharedAudio));
    EXPECT_TRUE(sharedAudio->fedByCoders.empty());
    EXPECT_EQ(sharedAudio->receivesFromConnections, std::vector<tEngineConnectInfo*>{b.get()});
    EXPECT_TRUE(a->videoDecoders.empty() && a->audioDecoders.empty() && a->outputCoders.empty());

    // Ending the other connection releases the last one.
    engine.DisconnectConnection(b.get(), false);
    EXPECT_EQ(engine.GetCoderCount(), 0u);
}

TEST(KXEngineCoders, OnlyVideoAndAudioCodersLinkAsDecoders)
{
    TestEngine engine;
    auto record = AddIdleRecord(engine);
    CCoderInfo* coder = engine.AllocateCoder(CODER_CLASS_VIDEO, 0, kVideoMethod);
    ASSERT_NE(coder, nullptr);
    // The class is changed only after a normal allocation, so the link call gets a live coder that
    // is neither video nor audio.
    coder->coder->SetCoderClass(static_cast<eCoderClasses>(3));
    EXPECT_FALSE(engine.LinkDecoderToConnection(coder, record.get()));
    EXPECT_TRUE(record->videoDecoders.empty() && record->audioDecoders.empty());
    EXPECT_FALSE(engine.LinkDecoderToConnection(nullptr, record.get()));
}

} // namespace
