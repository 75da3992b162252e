// The engine core: its thread and command queue, set-up, the dispatch of received packets
// by type, its own handlers, and connection records over a raw loopback peer.
#include "HexBytes.h"
#include "LogCapture.h"
#include "TestEngine.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kxtest::AddIdleRecord;
using kxtest::PeerLink;
using kxtest::TestEngine;

// The length is taken from the payload itself, so a packet built with this helper has a header and
// payload that agree; the size checks the tests provoke come from payloads too short for their
// type.
tKXNetHeader HeaderOf(uint16_t type, const std::vector<uint8_t>& payload)
{
    return tKXNetHeader{type, static_cast<uint32_t>(payload.size())};
}

// A whole message, as written (the logger drops trailing line ends).
bool HasLine(LogCapture& log, const std::string& line)
{
    // The comparison is with the entire message, unlike LogCapture::Contains. That is what lets
    // "IniName:" prove the name is empty: a line such as "IniName:abc" would not match.
    const auto messages = log.Messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// Setup with an empty settings name must leave the engine on its defaults with its thread running.
// The record is added and its threshold changed before Setup, so the reset to 0 is seen on a
// record that already existed.
TEST(KXEngine, SetupReadsItsDefaultsAndStartsTheThread)
{
    LogCapture log;
    TestEngine engine;
    auto record = AddIdleRecord(engine);
    // Moves the threshold away from the 0 that Setup must leave; without this the check on the
    // record could pass with no reset at all.
    engine.SetTCPPacketThresholdAllConnections(-1);
    ASSERT_TRUE(engine.Setup(""));
    EXPECT_EQ(engine.GetTransmitBufferLimit(), 500);
    EXPECT_EQ(engine.GetTCPPacketThreshold(), 0);
    EXPECT_EQ(record->tcpPacketThreshold.load(), 0) << "Setup resets every record's threshold";
    EXPECT_TRUE(HasLine(log, "IniName:"));
    EXPECT_TRUE(HasLine(log, "m_iTransmitBufferLimit:500"));
    EXPECT_TRUE(HasLine(log, "m_iTCPPackets:0"));
    // The loop runs its RTP and idle work about ten times a second while nothing is queued.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return engine.idlePasses.load() >= 3 && engine.rtpPasses.load() >= 3; }));
    // Setup has already started the thread, so a further StartThread must return false and leave
    // the running one alone. StopThread then ends that one and leaves the engine marked as
    // terminating.
    EXPECT_FALSE(engine.StartThread()) << "a second engine thread is refused";
    engine.StopThread();
    EXPECT_TRUE(engine.IsTerminating());
}

// One character over the limit is enough for the name to be dropped whole, not cut short: the
// logged name is empty. Setup still succeeds, as it does for an empty name.
TEST(KXEngine, AnOverlongSettingsNameIsNotKept)
{
    LogCapture log;
    TestEngine engine;
    const std::string name(CKXEngine::kMaxIniNameLength + 1, 'n');
    ASSERT_TRUE(engine.Setup(name.c_str()));
    EXPECT_TRUE(HasLine(log, "IniName:"));
    EXPECT_FALSE(log.Contains("not read")) << "no settings file is looked for";
}

// Commands still queued at shutdown are destroyed, not run, but their events must be set all the
// same, or a thread waiting on one would hang. The engine thread is parked first so that all fifty
// commands are certain to be waiting when StopThread is called.
TEST(KXEngine, StopThreadWithFiftyQueuedCommandsRunsNoneOfThem)
{
    TestEngine engine;
    ASSERT_TRUE(engine.Setup(""));
    engine.Hold();
    // Hold only asks for the pause. Until held is true the engine thread could still take commands
    // from the queue, and some of the fifty might run.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.held.load(); }));

    constexpr int kQueued = 50;
    // Commands keep raw pointers to their events, so each event has its own heap allocation:
    // growing the vector moves the owning pointers but not the events.
    std::vector<std::unique_ptr<COSAEvent>> done;
    // Sized in full before the loop, because each command stores the address of its element and a
    // later growth would leave those addresses dangling. The -1 stays in place unless a command
    // stores a result.
    std::vector<int> results(kQueued, -1);
    for (int i = 0; i < kQueued; ++i) {
        done.push_back(std::make_unique<COSAEvent>());
        auto command = std::make_unique<CKXEngineCmd>(CMD_VIDEOFLUSH, nullptr);
        command->m_frame = static_cast<uint32_t>(i + 1);
        command->m_result = &results[i];
        // The event belongs to the test, not to the command, and must outlive it, since even a
        // command that is never run sets its event on destruction.
        command->m_completion = done.back().get();
        engine.QueueEngineCommand(std::move(command));
    }

    std::atomic<bool> stopped{false};
    // StopThread blocks while the engine thread is held, so it needs a thread of its own; called
    // from here it would never let the test reach Release.
    std::thread stopper([&] {
        engine.StopThread();
        stopped = true;
    });
    // Waiting for the terminating flag proves that StopThread has begun. Without it, stopped could
    // be false just because the new thread had not run yet.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.IsTerminating(); }));
    EXPECT_FALSE(stopped.load()) << "StopThread waits for the command being run";
    // Lets the held command finish. The engine thread must then notice the termination and leave
    // without taking the fifty commands behind it.
    engine.Release();
    EXPECT_TRUE(kxtest::WaitUntil([&] { return stopped.load(); }, 2000ms)) << "StopThread returns promptly";
    stopper.join();

    // Read after the join, when StopThread has returned and no command can be running any more.
    EXPECT_EQ(engine.flushes.load(), 0);
    for (int i = 0; i < kQueued; ++i) {
        // A timeout of 0 only polls: by now each event must already be set. Together with the
        // untouched -1 below, this tells a command that was destroyed from one that was run.
        EXPECT_TRUE(done[i]->WaitEvent(0)) << "command " << i << " was destroyed without its event";
        EXPECT_EQ(results[i], -1) << "command " << i << " ran";
    }
}

// The normal path of a command with a waiting caller: the engine thread runs it, stores the
// handler's return value through m_result, then sets m_completion. The test engine's handler for
// this command raises held, blocks until Release and gives 7.
TEST(KXEngine, ACommandStoresItsResultAndSetsItsEvent)
{
    TestEngine engine;
    ASSERT_TRUE(engine.Setup(""));
    COSAEvent done;
    // Both locals are written from the engine thread through raw pointers, so they have to stay
    // alive until the event is set.
    int result = -1;
    auto command = std::make_unique<CKXEngineCmd>(CMD_VIDEOSTALLED, nullptr);
    command->m_result = &result;
    command->m_completion = &done;
    engine.QueueEngineCommand(std::move(command));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return engine.held.load(); }));
    engine.Release();
    // The wait has to come before the read of result: the event is what tells this thread that the
    // value has been stored.
    ASSERT_TRUE(done.WaitEvent(5000));
    EXPECT_EQ(result, 7);
}

// A command's destructor sets the completion event whatever its id, and logs ids it doesn't know.
// CMD_NULL is a known id and must be destroyed without that line.
TEST(KXEngine, DestroyingACommandOfAnUnknownIdIsLogged)
{
    LogCapture log;
    for (int id : {3, 13}) {
        COSAEvent done;
        {
            // Built on the stack and never queued, so the closing brace runs the destructor right
            // here and the event can be polled on the next line, with no engine involved.
            CKXEngineCmd command(id, nullptr);
            command.m_completion = &done;
        }
        EXPECT_TRUE(done.WaitEvent(0)) << id;
    }
    const auto messages = log.Messages();
    // One line for each of the two ids; the count would also show a line logged twice.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Unrecognised message type to delete"), 2);
    // Drops the two lines just counted, which would otherwise make the check on CMD_NULL fail.
    log.Clear();
    { CKXEngineCmd command(CMD_NULL, nullptr); }
    EXPECT_FALSE(log.Contains("Unrecognised"));
}

// By the time the base destructor runs, the derived part of the object is gone and its overrides
// can't be called, so stopping has to be done earlier. The base class can only report that it was
// left out.
TEST(KXEngine, DestructionWithoutStopThreadIsReported)
{
    LogCapture log;
    {
        // The derived destructor does not stop the thread, so the base one finds it running.
        struct Bare : CKXEngine {
            // These stubs do no work; the test only constructs and destroys the object. It derives
            // from CKXEngine directly because TestEngine would bring its own shutdown along.
            CRTPSession* GetRTPSession(tEngineConnectInfo*) override { return nullptr; }
            void addRTPDestination(uint32_t, tEngineConnectInfo*) override {}
            uint16_t getRTPPort(CKXConnection*) override { return 0; }
            void processRTPThread() override {}
            std::unique_ptr<CCoder> createCoder() override { return nullptr; }
        } bare;
    }
    // Looked for after the inner block has closed, since the line is written while bare is being
    // destroyed.
    EXPECT_TRUE(log.Contains("KXEngine Destructor: You need to call StopThread() before destruction! (Can't call in "
                             "destructor as it's virtual)"));
}

// Every handler of a packet type records its name; the dispatch must reach the right one.
class RecordingEngine : public TestEngine {
public:
    // Has no lock. It is appended to on whichever thread runs the dispatch, so a test that uses
    // the engine thread must stop it before reading this.
    std::vector<std::string> calls;

    // Returns the number it is given, so a handler can record its call and produce its result in
    // one expression. The handlers below use different numbers, so a packet sent to the wrong one
    // shows in the result as well as in the name, and so does a result lost on the way back.
    int Note(std::string call, int result)
    {
        calls.push_back(std::move(call));
        return result;
    }
    int ProcessReceiveIdPacket(CKXConnection*, const tKXNetHeader&, KXPayload) override { return Note("Id", 101); }
    int ProcessReceiveVideoSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("VideoSetup", 102);
    }
    // By this point the dispatch has split the payload into the AV header and the data after it.
    // Both go into the text with the receive time, so one string comparison covers the parsing and
    // the arguments passed on.
    int ProcessReceiveVideoPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader& av, KXPayload data,
                                  uint32_t receiveTime) override
    {
        return Note("Video frame " + std::to_string(av.frameNumber) + " count " + std::to_string(av.packetCount) +
                        " data " + ToHex(data) + " at " + std::to_string(receiveTime),
                    103);
    }
    int ProcessReceiveAudioSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("AudioSetup", 104);
    }
    // The receive time is left out of the text, so the audio case does not check it.
    int ProcessReceiveAudioPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketAVdataHeader& av, KXPayload data,
                                  uint32_t) override
    {
        return Note("Audio frame " + std::to_string(av.frameNumber) + " data " + ToHex(data), 105);
    }
    int ProcessReceiveInputSetupPacket(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("InputSetup", 106);
    }
    int ProcessReceiveInputPacket(CKXConnection*, const tKXNetHeader&, KXPayload, uint32_t) override
    {
        return Note("Input", 107);
    }
    int ProcessReceivePingReply(CKXConnection*, const tKXNetHeader&, KXPayload, uint32_t) override
    {
        return Note("PingReply", 109);
    }
    // This handler answers with a bool, so the 1 passed to Note is thrown away; the 1 expected by
    // the hello case comes from the dispatch turning true into a result.
    bool ProcessReceiveHelloRTPPacket(CKXConnection*, const tKXNetHeader&, const tKXPacketHelloRTP& hello) override
    {
        Note("Hello I'm " + std::to_string(hello.ownId) + " you're " + std::to_string(hello.peerId), 1);
        return true;
    }
    int ProcessReceiveGameEvent(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("GameEvent", 112);
    }
    int ProcessReceivePauseControl(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("PauseControl", 113);
    }
    int ProcessReceiveDataDisplaySetup(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("DataDisplaySetup", 114);
    }
    int ProcessReceiveClientStats(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("ClientStats", 115);
    }
    int ProcessReceiveDataDisplayUpdate(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("DataDisplayUpdate", 116);
    }
    int ProcessReceiveFrameReport(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("FrameReport", 117);
    }
    int ProcessReceiveInputHistoryPacket(CKXConnection*, const tKXNetHeader&, KXPayload, uint32_t) override
    {
        return Note("InputHistory", 118);
    }
    int ProcessReceiveSave(CKXConnection*, const tKXNetHeader&, KXPayload) override { return Note("Save", 119); }
    int ProcessReceivePauseConfirm(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("PauseConfirm", 120);
    }
    int ProcessReceiveFrameDebugInfoPacket(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("FrameDebugInfo", 121);
    }
    int ProcessReceiveLocalPlayerSlot(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("LocalPlayerSlot", 122);
    }
    int ProcessReceiveSaveResponse(CKXConnection*, const tKXNetHeader&, KXPayload) override
    {
        return Note("SaveResponse", 123);
    }
};

// Feeds one packet of each kind straight to ProcessReceivePacket on the test thread, so no Setup
// or engine thread is needed. The cases cover normal routing, payloads too short to parse and type
// numbers with no handler.
TEST(KXEngine, ReceivedPacketsReachTheHandlerOfTheirType)
{
    // Payloads are little-endian hex. In the AV cases the third 16-bit field decides the header
    // size: with 02 00 it is 6 bytes, the count is 0 and the data is aa bb; with 03 00 the next
    // two bytes are the count, here 5, and the data starts at byte 8. With 01 00 and nothing after
    // it the count is missing, so no handler may run. A hello needs all 12 bytes; 11 are refused.
    struct Case {
        const char* name;
        uint16_t type;
        const char* payload;
        const char* handler; // "" when no handler may run
        int result;
        const char* logged;  // a line the dispatch must log, or ""
    } const cases[] = {
        {"id", KX_PACKET_ID, "", "Id", 101, ""},
        {"video setup", KX_PACKET_VIDEO_SETUP, "", "VideoSetup", 102, ""},
        {"video, 6-byte header", KX_PACKET_VIDEO, "07 00 10 00 02 00 aa bb", "Video frame 7 count 0 data aa bb at 4321",
         103, ""},
        {"video, 8-byte header", KX_PACKET_VIDEO, "08 00 10 00 03 00 05 00 cc",
         "Video frame 8 count 5 data cc at 4321", 103, ""},
        {"video shorter than its header", KX_PACKET_VIDEO, "07 00 10 00 01", "", 0, ""},
        {"video with its count missing", KX_PACKET_VIDEO, "07 00 10 00 01 00", "", 0, ""},
        {"audio setup", KX_PACKET_AUDIO_SETUP, "", "AudioSetup", 104, ""},
        {"audio", KX_PACKET_AUDIO, "09 00 00 00 00 00 dd", "Audio frame 9 data dd", 105, ""},
        {"input setup", KX_PACKET_INPUT_SETUP, "", "InputSetup", 106, ""},
        {"input", KX_PACKET_INPUT, "", "Input", 107, ""},
        {"ping request", KX_PACKET_PING_REQ, "", "", 0, "ProcessReceivePacket: Unknown packet type 8"},
        {"ping reply", KX_PACKET_PING_REPLY, "", "PingReply", 109, ""},
        {"packet lost", KX_PACKET_PACKET_LOST, "01 02", "", 0, ""},
        {"hello", KX_PACKET_HELLO_RTP, "04 00 01 00 0a 00 00 00 0b 00 00 00", "Hello I'm 10 you're 11", 1, ""},
        {"hello shorter than its record", KX_PACKET_HELLO_RTP, "04 00 01 00 0a 00 00 00 0b 00 00", "", 0, ""},
        {"game event", KX_PACKET_GAME_EVENT, "", "GameEvent", 112, ""},
        {"pause control", KX_PACKET_PAUSE_CONTROL, "", "PauseControl", 113, ""},
        {"data display setup", KX_PACKET_DATA_DISPLAY_SETUP, "", "DataDisplaySetup", 114, ""},
        {"client stats", KX_PACKET_CLIENTSTATS, "", "ClientStats", 115, ""},
        {"data display update", KX_PACKET_DATA_DISPLAY_UPDATE, "", "DataDisplayUpdate", 116, ""},
        {"frame report", KX_PACKET_FRAME_REPORT, "", "FrameReport", 117, ""},
        {"input history", KX_PACKET_INPUT_HISTORY, "", "InputHistory", 118, ""},
        {"save", KX_PACKET_SAVE, "", "Save", 119, ""},
        {"pause confirm", KX_PACKET_PAUSE_CONFIRM, "", "PauseConfirm", 120, ""},
        {"frame debug info", KX_PACKET_FRAME_DEBUG_INFO, "", "FrameDebugInfo", 121, ""},
        {"local player slot", KX_PACKET_LOCAL_PLAYER_SLOT, "", "LocalPlayerSlot", 122, ""},
        {"save response", KX_PACKET_SAVE_RESPONSE, "", "SaveResponse", 123, ""},
        {"invalid", KX_PACKET_INVALID, "", "", 0, "ProcessReceivePacket: Unknown packet type 0"},
        {"first type past the table", KX_PACKET_TYPE_COUNT, "", "", 0, "ProcessReceivePacket: Unknown packet type 24"},
        {"far past the table", 65535, "", "", 0, "ProcessReceivePacket: Unknown packet type 65535"},
    };
    // A new engine and log for each case, so calls and messages from one packet can't satisfy the
    // checks of the next.
    for (const Case& c : cases) {
        LogCapture log;
        RecordingEngine engine;
        auto record = AddIdleRecord(engine);
        const std::vector<uint8_t> payload = Hex(c.payload);
        // The 4321 is the receive time, which must come out unchanged in the text the video
        // handler records.
        const int result = engine.ProcessReceivePacket(record->Connection(), HeaderOf(c.type, payload), payload, 4321);
        EXPECT_EQ(result, c.result) << c.name;
        // Tests the first character: for "" that is the terminator, so the branch means that no
        // handler is expected.
        if (*c.handler) {
            // Comparing the whole vector also fails if the handler ran twice or a second handler
            // ran after it.
            EXPECT_EQ(engine.calls, std::vector<std::string>{c.handler}) << c.name;
        } else {
            EXPECT_TRUE(engine.calls.empty()) << c.name;
        }
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        }
        // Covers the cases that name neither a handler nor a line: the two short video packets and
        // the short hello. Their wording is left open, but they must not vanish silently. A
        // packet-lost message is exempt, because it is accepted and needs no handler.
        if (!*c.handler && !*c.logged && c.type != KX_PACKET_PACKET_LOST) {
            EXPECT_FALSE(log.Messages().empty()) << c.name << ": a refused packet is logged";
        }
    }
}

TEST(KXEngine, TheEnginesOwnHandlers)
{
    // What an edition that overrides nothing gets for each packet.
    const std::string zeros27(2 * 27, '0'), zeros29(2 * 29, '0');
    // The two input setup sizes lie one byte either side of the 28 the record needs, so both must
    // give 0. The payload pointers reach into the two strings above, which therefore have to
    // outlive the table.
    struct Case {
        const char* name;
        uint16_t type;
        const char* payload;
        int result;
        const char* logged; // "" for no line at all
    } const cases[] = {
        {"video setup", KX_PACKET_VIDEO_SETUP, "00 00", 0,
         "Attempt to process received video setup packet on device that isn't a video frame processor"},
        {"audio setup", KX_PACKET_AUDIO_SETUP, "00 00", 0,
         "Attempt to process received audio setup packet on device that isn't an audio processor"},
        {"video", KX_PACKET_VIDEO, "01 00 00 00 00 00 ff", 0,
         "Attempt to process received video packet on device that isn't a video frame processor"},
        {"audio", KX_PACKET_AUDIO, "01 00 00 00 00 00 ff", 0,
         "Attempt to process received audio packet on device that isn't an audio processor"},
        {"input setup of 27 bytes", KX_PACKET_INPUT_SETUP, zeros27.c_str(), 0, ""},
        {"input setup of 29 bytes", KX_PACKET_INPUT_SETUP, zeros29.c_str(), 0, ""},
        {"client stats", KX_PACKET_CLIENTSTATS, "", 0, ""},
        {"pause control", KX_PACKET_PAUSE_CONTROL, "00 01", 1, ""},
        {"game event", KX_PACKET_GAME_EVENT, "", 1, ""},
        {"pause confirm", KX_PACKET_PAUSE_CONFIRM, "01", 1, ""},
        {"save response", KX_PACKET_SAVE_RESPONSE, "", 1, ""},
        {"input history", KX_PACKET_INPUT_HISTORY, "", 1, ""},
    };
    for (const Case& c : cases) {
        TestEngine engine;
        auto record = AddIdleRecord(engine);
        // Started after the record is added, so that anything logged while adding it can't spoil
        // the cases that expect no lines.
        LogCapture log;
        const std::vector<uint8_t> payload = Hex(c.payload);
        EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(c.type, payload), payload, 0), c.result)
            << c.name;
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        } else {
            // Compared with an empty list instead of checking a flag, so that a failure prints the
            // lines that were not expected.
            EXPECT_EQ(log.Messages(), std::vector<std::string>{}) << c.name;
        }
    }
}

// A setup of the right size is stored in the connection's record and passed to OnInputSetup, whose
// true becomes the result 1. The same bytes on a connection the engine has no record of give 0 and
// a log line, as there is nowhere to keep them.
TEST(KXEngine, AnInputSetupIsKeptAndHandedOn)
{
    class SetupEngine : public TestEngine {
    public:
        bool OnInputSetup(const tKXPacketInputSetup& setup) override
        {
            maxPlayers = setup.maxPlayers;
            return true;
        }
        // Starts at a value the packet doesn't hold, so the 4 proves that the hook was called.
        int maxPlayers = -1;
    } engine;
    auto record = AddIdleRecord(engine);
    // 28 bytes, little-endian: ff ff at offset 4 is the first joystick mask, 0xFFFF, and the final
    // 04 00 is the player limit, 4.
    const std::vector<uint8_t> setup = Hex("01 00 01 00 ff ff 00 00 00 00  00 00 00 00 00 00 00 00 00 00 00 00 "
                                           "00 00 00 00 04 00");
    ASSERT_EQ(setup.size(), KX_PACKET_INPUT_SETUP_SIZE);
    EXPECT_EQ(engine.ProcessReceivePacket(record->Connection(), HeaderOf(KX_PACKET_INPUT_SETUP, setup), setup, 0), 1);
    EXPECT_EQ(engine.maxPlayers, 4);
    EXPECT_EQ(record->inputSetup.joystickMask[0], 0xFFFF);

    LogCapture log;
    // Never added to the engine, so the lookup by connection finds no record.
    CKXConnection stranger;
    EXPECT_EQ(engine.ProcessReceivePacket(&stranger, HeaderOf(KX_PACKET_INPUT_SETUP, setup), setup, 0), 0);
    EXPECT_TRUE(log.Contains("Receive input setup packet, but I can't find the connection"));
}

// The AddReceived calls are made on the receiving side. Video and audio are refused at once with
// -1 unless an edition overrides them; the others return 1 once queued, and their handlers run
// later, in order, on the engine thread.
TEST(KXEngine, QueueingOperationsOfTheRtpSide)
{
    LogCapture log;
    RecordingEngine engine;
    auto record = AddIdleRecord(engine);
    const tKXPacketAVdataHeader av{};
    EXPECT_EQ(engine.AddReceivedVideoPacket(record->Connection(), {KX_PACKET_VIDEO, 0}, av, {}, 0), -1);
    EXPECT_TRUE(log.Contains("AddReceivedVideoPacket: Engine component that shouldn't receive video packets "
                             "received a video packet"));
    EXPECT_EQ(engine.AddReceivedAudioPacket(record->Connection(), {KX_PACKET_AUDIO, 0}, av, {}, 0), -1);
    EXPECT_TRUE(log.Contains("AddReceivedAudioPacket: Engine component that shouldn't receive audio packets "
                             "received an audio packet"));

    // The others reach their handlers on the engine thread.
    const std::vector<uint8_t> hello = Hex("04 00 01 00 0a 00 00 00 0b 00 00 00");
    // The engine thread has not been started yet, so this command and the next two simply wait in
    // the queue until Setup.
    EXPECT_EQ(engine.AddReceivedHelloRTPPacket(record->Connection(), HeaderOf(KX_PACKET_HELLO_RTP, hello), hello), 1);
    EXPECT_EQ(engine.AddReceivedDataDisplayUpdatePacket(record->Connection(), {KX_PACKET_DATA_DISPLAY_UPDATE, 0}, {}),
              1);
    EXPECT_EQ(engine.AddReceivedFrameDebugInfoPacket(record->Connection(), {KX_PACKET_FRAME_DEBUG_INFO, 0}, {}), 1);
    COSAEvent done;
    // A marker with no work of its own. Commands run in the order they were queued, so once its
    // event is set the three before it have been handled.
    auto last = std::make_unique<CKXEngineCmd>(CMD_NULL, nullptr);
    last->m_completion = &done;
    engine.QueueEngineCommand(std::move(last));
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(done.WaitEvent(5000));
    // Ends the engine thread before calls is read here, as that vector has no lock.
    engine.StopThread();
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"Hello I'm 10 you're 11", "DataDisplayUpdate", "FrameDebugInfo"}));
}

// New records take the engine's current clock and threshold, so both are set before any is added.
// A later change of the threshold must reach the records that already exist.
TEST(KXEngine, RecordsGetDistinctHandshakeIdsAndTheEnginesThreshold)
{
    kxtest::FakeClock clock(4242);
    TestEngine engine;
    // The clock stands still, so the twenty records are added at the same instant and the ids
    // can't owe their difference to the time.
    engine.SetTimeProvider(&clock);
    engine.SetTCPPacketThresholdAllConnections(3);
    std::set<uint32_t> ids;
    std::vector<std::shared_ptr<tEngineConnectInfo>> records;
    for (int i = 0; i < 20; ++i) {
        records.push_back(AddIdleRecord(engine, KX_ENTITY_CLIENT));
        // 0 is never handed out as a handshake id.
        EXPECT_NE(records.back()->ownHandshakeId, 0u);
        ids.insert(records.back()->ownHandshakeId);
        EXPECT_EQ(records.back()->lastPingTime.load(), 4242u);
        EXPECT_EQ(records.back()->tcpPacketThreshold.load(), 3);
    }
    // The set drops duplicates, so a single shared id would leave it with 19 entries against 20
    // records.
    EXPECT_EQ(ids.size(), records.size()) << "records added at once share no id";
    EXPECT_EQ(engine.GetEntityCount(KX_ENTITY_CLIENT), 20);
    // The lookup must return the same shared record, not a copy; an unknown connection gives null.
    EXPECT_EQ(engine.FindConnectionInfo(records[7]->Connection()), records[7]);
    CKXConnection stranger;
    EXPECT_EQ(engine.FindConnectionInfo(&stranger), nullptr);

    engine.SetTCPPacketThresholdAllConnections(-1);
    for (const auto& record : records)
        EXPECT_EQ(record->tcpPacketThreshold.load(), -1);
}

// An entity type the counters have no slot for must not touch them, either when its record is
// added or when it is removed. Each time the engine logs a line and leaves the counts alone, so
// all of them are still 0 at the end.
TEST(KXEngine, EntityTypesOutsideTheRangeAreNotCounted)
{
    LogCapture log;
    TestEngine engine;
    auto record = AddIdleRecord(engine, 6);
    EXPECT_TRUE(log.Contains("Peer type 6 is outside range - entity count will be wrong - cannot add"));
    engine.DisconnectConnection(record.get(), false);
    EXPECT_TRUE(log.Contains("Peer type 6 is outside range - entity count will be wrong - cannot remove"));
    for (int type = 0; type < KX_ENTITY_TYPE_COUNT; ++type)
        EXPECT_EQ(engine.GetEntityCount(type), 0) << type;

    // Types 3 and 5 are both AV sinks and input entities, type 4 is a sink only, and 0 to 2 are
    // neither. Type 6 is outside the range and must answer false to both questions.
    struct Kind {
        int type;
        bool avSink;
        bool input;
    } const kinds[] = {{0, false, false}, {1, false, false}, {2, false, false},
                       {3, true, true},   {4, true, false},  {5, true, true}, {6, false, false}};
    for (const Kind& k : kinds) {
        EXPECT_EQ(CKXEngine::IsAVsinkEntity(k.type), k.avSink) << k.type;
        EXPECT_EQ(CKXEngine::IsInputEntity(k.type), k.input) << k.type;
    }
}

// When the peer hangs up, the engine itself must drop the record and lower the entity count, with
// no call to DisconnectConnection from the test.
TEST(KXEngine, AConnectionThatEndsLeavesNoRecord)
{
    TestEngine engine;
    PeerLink link(engine);
    ASSERT_TRUE(engine.Setup(""));
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(engine.GetEntityCount(KX_ENTITY_GAME_SERVER), 1);
    // Kept because the next line gives up the record, and the old address is still needed to ask
    // the engine whether it knows the connection.
    CKXConnection* connection = link.Connection();
    // Releases the test's own share of the record, so that it isn't what keeps the connection
    // alive.
    link.record.reset();
    link.peer = kxtest::TcpPeer(); // the peer hangs up

    // The close is noticed on another thread, so the record disappears some time after the peer
    // does and has to be waited for.
    EXPECT_TRUE(kxtest::WaitUntil([&] { return engine.GetConnectionCount() == 0; }));
    EXPECT_EQ(engine.FindConnectionInfo(connection), nullptr);
    EXPECT_EQ(engine.GetEntityCount(KX_ENTITY_GAME_SERVER), 0);
    EXPECT_EQ(engine.DiagGetPeerVersion(), "None reported.");
}

// DisconnectConnection takes the record out of the engine and closes the socket before it returns,
// which is why the count is checked without a wait. No Setup is needed for this.
TEST(KXEngine, DisconnectingClosesTheConnectionAndDropsItsRecord)
{
    TestEngine engine;
    PeerLink link(engine);
    ASSERT_TRUE(link.Open());
    // A thread that still holds the record may still send: the connection lives on, closed.
    std::shared_ptr<tEngineConnectInfo> held = link.record;
    engine.DisconnectConnection(held.get(), false);
    EXPECT_TRUE(link.peer.SeesClose());
    EXPECT_EQ(engine.GetConnectionCount(), 0u);
    // The shared record keeps the connection object valid after the engine has let go of it, but
    // its thread must have ended by now.
    EXPECT_FALSE(held->connection->IsThreadRunning());
    const std::vector<uint8_t> payload = Hex("01");
    // Sending looks the connection up first. With its record gone the call returns false, even
    // though the caller's pointer is still valid.
    EXPECT_FALSE(engine.TransmitPacket(nullptr, held->Connection(), KX_QUEUE_DATA, HeaderOf(KX_PACKET_INPUT, payload),
                                       payload))
        << "a connection without its record gets nothing";
}

} // namespace
