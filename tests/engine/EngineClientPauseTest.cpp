// The engine client's pause control and save requests against a raw game server on
// 127.0.0.2: whether a pause or resume goes on the wire, the wish sent again when a
// confirmation disagrees, the save request's bytes and its refusals, and the server's
// save responses with the callback they reach.
#include "EngineClientHarness.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "engine/KXPacketGame.h"
#include "engine/KXReportingBase.h"
#include "osa/OSAString.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using kxtest::ByteVector;
using kxtest::RawGameServer;
using kxtest::TestEngineClient;
using kxtest::WaitUntil;

namespace {

// An input target that passes its pause signals to the client, as the session's does.
class ForwardingInputTarget : public CKXInputBase {
public:
    // The sink goes to the base class, whose own pause handling stays in use; the mapping methods
    // below are left empty because these tests send no mapped input.
    explicit ForwardingInputTarget(CKXInputSink* sink) : CKXInputBase(sink) {}
    void DispatchMappable(int, uint32_t, bool) override {}
    void DispatchMappable(int, uint32_t, float, bool) override {}
    void DispatchMappedSingle(int, uint32_t, float, bool) override {}
};

// Type 0 stands for "no packet", which is what Next returns when a read fails.
struct tPacket {
    uint16_t type = 0;
    ByteVector payload;
};

// A client connected to a raw server, with a forwarding input target and a reporting
// target on a clock the test sets.
struct PauseSession {
    RawGameServer server;
    kxtest::FakeClock clock{1000};
    // Declared before the client so that it outlives it; the client is given a bare pointer to
    // this object and does not own it.
    std::unique_ptr<CKXReportingBase> reporting;
    TestEngineClient client;
    // Built after the client because it takes the client as its sink. It is therefore destroyed
    // first, which is why the destructor below stops the thread before any member goes.
    ForwardingInputTarget input{&client};

    PauseSession()
    {
        NewReportingTarget();
        client.SetInputTarget(&input);
        EXPECT_TRUE(client.Setup(server.Address().c_str()));
        EXPECT_TRUE(server.Accept());
        EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
        // Takes the ID off the stream, so the first packet a test reads is one it caused itself.
        EXPECT_EQ(Next().type, KX_PACKET_ID);
    }
    ~PauseSession()
    {
        client.StopThread();
        client.SetReportingTarget(nullptr);
    }
    void NewReportingTarget()
    {
        auto fresh = std::make_unique<CKXReportingBase>(nullptr);
        // The clock goes in before the client sees the target, so no pause state can be stamped
        // with another time.
        fresh->SetTimeProvider(&clock);
        client.SetReportingTarget(fresh.get());
        reporting = std::move(fresh); // the old one goes once the client no longer has it
    }
    // The next packet from the client that is not a ping.
    tPacket Next()
    {
        // The limit keeps a client that sends nothing but pings from holding the test here for
        // good.
        for (int i = 0; i < 100; ++i) {
            const ByteVector bytes = server.Peer().ReadPacket();
            // A packet has at least its six-byte head; anything shorter means the read gave
            // nothing, and the default type 0 tells the caller so.
            if (bytes.size() < 6)
                return {};
            // The type is the first two bytes, low one first, and the payload starts after the
            // head: 01 00 gives type 1. The four size bytes between them are not looked at.
            tPacket packet{static_cast<uint16_t>(bytes[0] | bytes[1] << 8), ByteVector(bytes.begin() + 6, bytes.end())};
            if (packet.type != KX_PACKET_PING_REQ && packet.type != KX_PACKET_PING_REPLY)
                return packet;
        }
        return {};
    }
    // The packets the client sent before a save request the test makes as a marker.
    std::vector<tPacket> SentBeforeMarker()
    {
        // TCP keeps the order of sending, so whatever the client sent earlier arrives ahead of
        // this save. An empty result thus proves silence without waiting for a timeout. The marker
        // is a real request, so it leaves a save pending.
        EXPECT_TRUE(client.SendSaveRequest(0, "marker"));
        std::vector<tPacket> before;
        for (tPacket p = Next(); p.type != KX_PACKET_SAVE; p = Next()) {
            // Without this way out a lost marker would loop for ever, as a failed read is not a
            // save packet either.
            if (p.type == 0) {
                ADD_FAILURE() << "the marker did not arrive";
                break;
            }
            before.push_back(p);
        }
        return before;
    }
    void SendTcp(uint16_t type, const ByteVector& payload) { EXPECT_TRUE(server.SendTcp(type, payload)); }
};

// The first word is the server's last report. CONFIRMED means that the report came after a client
// wish for the same state; UNCONFIRMED means that the client has since wished for the opposite.
enum eServerState { NOT_REPORTED, PAUSED_CONFIRMED, RUNNING_CONFIRMED, PAUSED_UNCONFIRMED, RUNNING_UNCONFIRMED };

struct tDecisionCase {
    const char* name;
    eServerState state;
    int call; // 0 PauseGame, 1 ResumeGame(0), 2 ResumeGame(1)
    int sent; // the PAUSE_CONTROL pause byte sent, or -1 for nothing
    const char* line;
};

// A call is dropped when the server has confirmed the very state it asks for. In the fourth row
// the server did report a pause, but the client has since asked it to run, so a new pause must
// still go out.
const tDecisionCase kDecisions[] = {
    {"pause before any report", NOT_REPORTED, 0, 1, "Game Pause submitted"},
    {"pause while the server is paused", PAUSED_CONFIRMED, 0, -1, "Game Pause ignored as the server is already paused"},
    {"pause while the server runs", RUNNING_CONFIRMED, 0, 1, "Game Pause submitted"},
    {"pause over an unconfirmed pause", PAUSED_UNCONFIRMED, 0, 1, "Game Pause submitted"},
    {"pause over an unconfirmed run", RUNNING_UNCONFIRMED, 0, 1, "Game Pause submitted"},
    {"resume before any report", NOT_REPORTED, 1, 0, "Game Resume submitted"},
    {"resume while the server is paused", PAUSED_CONFIRMED, 1, 0, "Game Resume submitted"},
    {"resume while the server runs", RUNNING_CONFIRMED, 1, -1,
     "Game Resume Ignored - It is my opinion that the game is already running."},
    {"resume over an unconfirmed pause", PAUSED_UNCONFIRMED, 1, 0, "Game Resume submitted"},
    {"resume over an unconfirmed run", RUNNING_UNCONFIRMED, 1, 0, "Game Resume submitted"},
    {"another kind of resume sends nothing", PAUSED_CONFIRMED, 2, -1, nullptr},
};

void SetServerState(CKXReportingBase& reporting, kxtest::FakeClock& clock, eServerState state)
{
    // True for the two states in which the server reports a pause; the unconfirmed branch gives
    // the client's wish its opposite.
    const bool paused = state == PAUSED_CONFIRMED || state == PAUSED_UNCONFIRMED;
    switch (state) {
    case NOT_REPORTED:
        break;
    case PAUSED_CONFIRMED:
    case RUNNING_CONFIRMED:
        // Wish first, report 10 later: the report can count as the answer to the wish.
        reporting.ReportClientPauseState(paused);
        clock.Advance(10);
        reporting.ReportServerPauseState(paused);
        break;
    case PAUSED_UNCONFIRMED:
    case RUNNING_UNCONFIRMED:
        // Report first, wish 10 later: the report is older than the wish and cannot confirm it.
        // For PAUSED_UNCONFIRMED the server says paused, then the client asks to run.
        reporting.ReportServerPauseState(paused);
        clock.Advance(10);
        reporting.ReportClientPauseState(!paused);
        break;
    }
    // Puts the call under test later than both reports, so that no two times are equal.
    clock.Advance(10);
}

TEST(EngineClientPause, DecisionTableOnTheWire)
{
    PauseSession s;
    for (const tDecisionCase& c : kDecisions) {
        // A new reporting target makes the client forget the wishes and reports of the row before,
        // while the connection is kept for the whole table.
        s.NewReportingTarget();
        SetServerState(*s.reporting, s.clock, c.state);
        LogCapture log;
        switch (c.call) {
        case 0:
            s.client.PauseGame();
            break;
        case 1:
            s.client.ResumeGame(CKXEngineClient::RESUME_GAME);
            break;
        default:
            // A value other than RESUME_GAME, which is 0; the client must send nothing for it even
            // though the server is paused.
            s.client.ResumeGame(static_cast<CKXEngineClient::ResumeType>(1));
            break;
        }
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.name;
        }
        const std::vector<tPacket> sent = s.SentBeforeMarker();
        // Rows that send nothing end here, because the checks below are about a wish that went
        // out.
        if (c.sent < 0) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].type, KX_PACKET_PAUSE_CONTROL) << c.name;
        // The payload is the player, 0, followed by the pause byte: 1 to pause, 0 to resume.
        EXPECT_EQ(sent[0].payload, (ByteVector{0, static_cast<uint8_t>(c.sent)})) << c.name;
        EXPECT_EQ(s.reporting->GetClientPauseState(), c.sent == 1) << c.name << ": the wish is remembered";
        // The input target has the same state, as the signal passes through it on its way to the
        // client.
        EXPECT_EQ(s.input.GetPauseState(0), c.sent == 1) << c.name;
    }
}

TEST(EngineClientPause, AConfirmationThatDisagreesSendsTheWishAgain)
{
    PauseSession s;
    s.client.PauseGame();
    ASSERT_EQ(s.Next().payload, (ByteVector{0, 1}));

    // Not taken over: a confirmation that the server runs changes nothing. The handler is
    // called here, on the test's thread, so that "nothing" has a moment to be checked at.
    const uint8_t running = 0;
    const uint8_t paused = 1;
    // The result 1 says the packet was well formed, not that it was acted on. The wish is paused
    // and the byte says running, yet without pause control the client lets that stand.
    EXPECT_EQ(s.client.ProcessReceivePauseConfirm(nullptr, {KX_PACKET_PAUSE_CONFIRM, 1}, KXPayload(&running, 1)), 1);
    EXPECT_TRUE(s.SentBeforeMarker().empty());
    bool serverPaused = true;
    // GetServerPauseState returns false while no report has been recorded and leaves the state
    // itself to its argument.
    EXPECT_FALSE(s.reporting->GetServerPauseState(serverPaused)) << "ignored, not recorded";

    // Taken over: the confirmation comes by wire and the wish goes again.
    s.client.ClientTakeOverPauseControl();
    EXPECT_TRUE(s.client.HasPauseControl());
    // Byte 0 says running while the wish from the start of the test is still paused, so the two
    // disagree.
    s.SendTcp(KX_PACKET_PAUSE_CONFIRM, {0});
    const tPacket again = s.Next();
    EXPECT_EQ(again.type, KX_PACKET_PAUSE_CONTROL);
    EXPECT_EQ(again.payload, (ByteVector{0, 1}));
    // Having read the repeated wish, the test knows the confirmation was handled, so its recorded
    // state can be read without polling.
    EXPECT_TRUE(s.reporting->GetServerPauseState(serverPaused));
    EXPECT_FALSE(serverPaused);

    // In step: nothing more. A confirmation without its byte is refused.
    EXPECT_EQ(s.client.ProcessReceivePauseConfirm(nullptr, {KX_PACKET_PAUSE_CONFIRM, 1}, KXPayload(&paused, 1)), 1);
    // Size 0 gives result 0 and must leave the record alone: the state read below is still the
    // pause confirmed just before.
    EXPECT_EQ(s.client.ProcessReceivePauseConfirm(nullptr, {KX_PACKET_PAUSE_CONFIRM, 0}, KXPayload()), 0);
    EXPECT_TRUE(s.SentBeforeMarker().empty());
    EXPECT_TRUE(s.reporting->GetServerPauseState(serverPaused));
    EXPECT_TRUE(serverPaused);

    s.client.ClientRelinquishPauseControl();
    EXPECT_FALSE(s.client.HasPauseControl());
}

// An input target on whose send the server's confirmation comes back at once, before the
// engine client's call returns: the fastest answer a server can give.
class AnsweredAtOnceInputTarget : public ForwardingInputTarget {
public:
    explicit AnsweredAtOnceInputTarget(TestEngineClient& client) : ForwardingInputTarget(&client), m_client(client) {}
    // The base class sends first, then the confirmation is handled inside the same call on the
    // same thread. The client must therefore have noted its wish before it signals the target, and
    // must not hold a plain mutex that the handler takes too. If the wish were noted afterwards,
    // the confirmation of a pause would meet the old wish and cause a second packet.
    void SubmitPauseSignal(int player, bool pause) override
    {
        ForwardingInputTarget::SubmitPauseSignal(player, pause);
        const uint8_t confirm = pause ? 1 : 0;
        m_client.ProcessReceivePauseConfirm(nullptr, {KX_PACKET_PAUSE_CONFIRM, 1}, KXPayload(&confirm, 1));
    }

private:
    TestEngineClient& m_client;
};

TEST(EngineClientPause, AnAnswerBeforeTheCallReturnsAgreesWithTheWish)
{
    PauseSession s;
    AnsweredAtOnceInputTarget input(s.client);
    // Replaces the session's target for this test. It is a local destroyed before the session, so
    // the session's own target is put back at the end.
    s.client.SetInputTarget(&input);
    s.client.ClientTakeOverPauseControl();
    // Each wish goes once; none is taken back by its own answer.
    s.client.PauseGame();
    std::vector<tPacket> sent = s.SentBeforeMarker();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (ByteVector{0, 1}));
    EXPECT_FALSE(s.reporting->IsPauseStateOutOfSync());

    // Gives the second wish a later time than the answer to the first, so that old answer cannot
    // pass for a reply to the resume.
    s.clock.Advance(500);
    s.client.ResumeGame(CKXEngineClient::RESUME_GAME);
    sent = s.SentBeforeMarker();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (ByteVector{0, 0}));
    EXPECT_FALSE(s.reporting->IsPauseStateOutOfSync());
    s.client.SetInputTarget(&s.input);
}

// The save-result callback is a plain function: what it heard goes here.
struct tSaveResult {
    bool success;
    std::wstring message;
};
// The callback may run on the client's thread while the test's thread reads the list, so both take
// this lock.
std::mutex g_resultsMutex;
// The list is not emptied between tests, which is why they compare the count before and after
// instead of expecting a fixed number.
std::vector<tSaveResult> g_results;

void RecordSaveResult(bool success, const std::wstring& message)
{
    std::lock_guard<std::mutex> hold(g_resultsMutex);
    g_results.push_back({success, message});
}

// The lock is held for the one reading, so polling this does not keep the callback from adding its
// result.
size_t ResultCount()
{
    std::lock_guard<std::mutex> hold(g_resultsMutex);
    return g_results.size();
}

TEST(EngineClientSave, RequestBytesAndRefusals)
{
    PauseSession s;
    ASSERT_TRUE(s.client.SendSaveRequest(2, R"({"slot":1})"));
    EXPECT_TRUE(s.client.IsSavePending());
    const tPacket save = s.Next();
    EXPECT_EQ(save.type, KX_PACKET_SAVE);
    // Kind 1, player 2, 10 bytes of JSON.
    EXPECT_EQ(save.payload, Hex("01 00 00 00  02  0a 00  7b 22 73 6c 6f 74 22 3a 31 7d"));

    const std::string longest(KX_SAVE_MAX_JSON, 'x');
    ASSERT_TRUE(s.client.SendSaveRequest(0, longest));
    const tPacket big = s.Next();
    // The longest text allowed still travels whole. Its length is at offsets 5 and 6 as 7f 05,
    // which is 0x057f or 1407.
    EXPECT_EQ(big.payload.size(), KX_PACKET_SAVE_HEAD + KX_SAVE_MAX_JSON);
    EXPECT_EQ(big.payload[5], 0x7f);
    EXPECT_EQ(big.payload[6], 0x05);

    struct {
        const char* name;
        int player;
        std::string json;
        const char* failure;
        const char* line;
    } refused[] = {
        {"too long", 0, std::string(KX_SAVE_MAX_JSON + 1, 'x'), "Save request too long",
         "SendSaveRequest: JSON too long to fit in packet."},
        {"player 4", 4, "{}", "Invalid player", "SendSaveRequest: Submitted bad player number: 4"},
        {"player -1", -1, "{}", "Invalid player", "SendSaveRequest: Submitted bad player number: -1"},
    };
    for (const auto& c : refused) {
        LogCapture log;
        EXPECT_FALSE(s.client.SendSaveRequest(c.player, c.json)) << c.name;
        // The two requests above were not answered, so a save was pending when the first refusal
        // came: a refusal ends the pending state as well as setting the error text.
        EXPECT_FALSE(s.client.IsSavePending()) << c.name;
        EXPECT_EQ(s.client.GetSaveError(), c.failure) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
    }
    EXPECT_TRUE(s.SentBeforeMarker().empty()) << "nothing refused went out";
}

TEST(EngineClientSave, WithoutAConnectionTheRequestFailsWithAReason)
{
    TestEngineClient client;
    // Setup was not called, so there is no connection to send on; the request must fail at once
    // and not stay pending for an answer that cannot come.
    EXPECT_FALSE(client.SendSaveRequest(0, "{}"));
    EXPECT_FALSE(client.IsSavePending());
    EXPECT_EQ(client.GetSaveError(), "Not connected");
}

struct tResponseCase {
    const char* name;
    const char* payload; // hex
    bool success;
    const char* failure;
    const char* line;
};

// The first byte is the result. A failure has its text length at offsets 2 and 3 and the text from
// 4 on: 05 00 announces the five letters of "nope!". In the next row 32 00 announces 50 bytes
// where one is present, so the text is dropped for "Unknown error". Success needs its one byte and
// ignores what follows.
const tResponseCase kResponses[] = {
    {"saved", "00", true, "", "KX_PACKET_SAVE_RESPONSE: Last save was successful"},
    {"saved, with trailing bytes", "00 00 00 00", true, "", "KX_PACKET_SAVE_RESPONSE: Last save was successful"},
    {"failed with a message", "01 00 05 00 6e 6f 70 65 21", false, "nope!", "KX_PACKET_SAVE_RESPONSE: Last save failed: nope!"},
    {"failed, message shorter than announced", "01 00 32 00 78", false, "Unknown error",
     "KX_PACKET_SAVE_RESPONSE too small for data stored within it!"},
    {"failed, no length", "01", false, "Unknown error", "KX_PACKET_SAVE_RESPONSE too small for data stored within it!"},
    {"an unknown result", "07", false, "Unrecognised response from server",
     "KX_PACKET_SAVE_RESPONSE: Unrecognised message response 7. Assuming fail."},
};

TEST(EngineClientSave, ResponsesReachTheErrorTextAndTheCallback)
{
    PauseSession s;
    s.client.SetSaveResultCallback(&RecordSaveResult);
    for (const tResponseCase& c : kResponses) {
        // Every row makes its own request, so there is a pending save for the response to end.
        ASSERT_TRUE(s.client.SendSaveRequest(0, "{}")) << c.name;
        ASSERT_EQ(s.Next().type, KX_PACKET_SAVE) << c.name;
        // Counted before the response is sent; taken later, it might already include the result
        // awaited below.
        const size_t before = ResultCount();
        LogCapture log;
        s.SendTcp(KX_PACKET_SAVE_RESPONSE, Hex(c.payload));
        // The checks that follow run as soon as the callback has been heard, so the client must
        // clear the pending flag, set the error text and log its line before it calls back.
        ASSERT_TRUE(WaitUntil([&] { return ResultCount() > before; })) << c.name;
        EXPECT_FALSE(s.client.IsSavePending()) << c.name;
        EXPECT_EQ(s.client.GetSaveError(), c.failure) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
        // Held to the end of the row, since back() gives a reference into the list that the
        // callback can change.
        std::lock_guard<std::mutex> hold(g_resultsMutex);
        EXPECT_EQ(g_results.back().success, c.success) << c.name;
        EXPECT_EQ(g_results.back().message, toWstring(c.failure)) << c.name;
    }
    // An empty response is refused and leaves the request pending.
    ASSERT_TRUE(s.client.SendSaveRequest(0, "{}"));
    ASSERT_EQ(s.Next().type, KX_PACKET_SAVE);
    const size_t before = ResultCount();
    // Responses are handled in the order sent, so once the good one has been heard, the empty one
    // has been dealt with too. A count just one higher shows that it reached no callback.
    s.SendTcp(KX_PACKET_SAVE_RESPONSE, {});
    s.SendTcp(KX_PACKET_SAVE_RESPONSE, Hex("00"));
    ASSERT_TRUE(WaitUntil([&] { return ResultCount() > before; }));
    EXPECT_EQ(ResultCount(), before + 1);
    s.client.SetSaveResultCallback(nullptr);
}

} // namespace
