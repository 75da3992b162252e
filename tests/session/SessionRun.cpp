/*
 * Runs a loopback server and a headless client against each other and judges each picture the
 * client draws. The setup is turned into server options at construction and into client options in
 * Start. From then on the client's draw observer calls Judge on the engine thread, while the
 * test's thread polls in WaitForFrames. The two threads meet only in atomic counters and in the
 * first-failure text, which a flag publishes.
 */
#include "SessionRun.h"

#include "../loopback/MediaChecks.h"
#include "coder/KXVideoFormats.h"
#include "coder/VideoBuffer.h"
#include "encoders/H264Pictures.h"
#include "encoders/TestPictures.h"
#include "support/TestSupport.h"

#include <algorithm>

namespace kxtest {

SessionRun::SessionRun(const tSessionSetup& setup) : m_setup(setup)
{
    m_options.videoMethod = KXLoopbackVideoPreset(setup.video, setup.width, setup.height);
    m_options.audioMethod = KXLoopbackAudioPreset(setup.audio);
    // Must name the same picture source that Judge recreates for this codec, or each picture would
    // count as bad.
    m_options.picture = setup.video == "h264" ? "moving" : "temporal";
    m_options.fps = setup.fps;
    m_options.frames = 0;
    m_options.seconds = 60;
    m_options.dropShare = setup.drop;
    m_options.reorderShare = setup.reorder;
    m_options.inputDropShare = setup.inputDrop;
    m_options.lossFrames = setup.lossFrames;
    m_options.logLevel = LOG_LEVEL_NONE;
    m_options.hud = setup.hud;
    m_options.gameEvent = setup.gameEvent;
    m_server = std::make_unique<CLoopbackServer>(m_options);
}

SessionRun::~SessionRun()
{
    // The client first: it would otherwise see the server go and draw its last picture.
    if (m_client)
        m_client->Stop();
    m_client.reset();
    m_server->Stop();
}

bool SessionRun::Start()
{
    // The server goes first because its port is needed for the client's address.
    if (!m_server->Start())
        return false;
    tHeadlessOptions options;
    options.server = m_options.address + ":" + std::to_string(m_server->GetPort());
    options.script = m_setup.script;
    options.scriptMs = m_setup.scriptMs;
    options.diagnosticsMs = m_setup.diagnosticsMs;
    options.quiet = true;
    m_client = std::make_unique<CHeadlessSession>(options);
    // Set before the client starts, so that the first pictures are judged too.
    m_client->SetDrawObserver([this](const CVideoBuffer& picture, FRAME_TYPE type) { Judge(picture, type); });
    std::string error;
    return m_client->Start(error);
}

void SessionRun::Judge(const CVideoBuffer& picture, FRAME_TYPE type)
{
    if (type == FRAME_TYPE_DISCONNECTED)
        return;
    const int frame = picture.GetInfo().frameNumber;
    // The load and the store are separate steps, which is enough because Judge alone writes these
    // maxima.
    m_lastFrame = std::max(m_lastFrame.load(), frame);
    // The server's frame n shows its picture n - 1.
    bool good = false;
    // H.264 is lossy, so its pictures need only reach a signal-to-noise floor; the other codecs
    // must match byte for byte.
    if (m_setup.video == "h264") {
        const std::vector<uint8_t> source = KXMakeMovingPicture(m_setup.width, m_setup.height, frame - 1);
        good = picture.GetLength() == source.size() &&
               PictureSnr(picture.GetData(), source.data(), source.size()) >= kH264MinSnrDb;
    } else {
        std::vector<uint8_t> source =
            KXMakeTestPicture(eTestPicture::Temporal, KX_FORMAT_XRGB, m_setup.width, m_setup.height, frame - 1);
        good = picture.GetLength() == source.size();
        // Bytes 3, 7, 11 and so on are the unused fourth byte of each XRGB pixel and are not
        // compared.
        for (size_t i = 0; good && i < source.size(); ++i)
            good = (i % 4 == 3) || picture.GetData()[i] == source[i];
    }
    ++(good ? m_good : m_bad);
    if (good)
        m_lastGoodFrame = std::max(m_lastGoodFrame.load(), frame);
    // The text is stored before the flag, so a reader that sees the flag finds the text complete;
    // later failures leave it alone.
    if (!good && !m_haveFirstBad.load()) {
        m_firstBad = "frame " + std::to_string(frame);
        m_haveFirstBad = true;
    }
}

std::string SessionRun::FirstBad()
{
    return m_haveFirstBad.load() ? m_firstBad : std::string("none");
}

bool SessionRun::WaitForFrames(std::chrono::milliseconds deadline)
{
    const auto frames = static_cast<int>(m_setup.frames);
    // The test's thread is the session's main thread: it runs the script's steps as it polls.
    return WaitUntil(
        [&] {
            m_client->Step();
            return m_lastFrame.load() >= frames && (!m_setup.script || m_client->Figures().scriptDone);
        },
        deadline);
}

void SessionRun::EndByServer()
{
    m_server->Stop();
}

} // namespace kxtest
