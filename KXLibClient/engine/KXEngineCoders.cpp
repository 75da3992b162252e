// The engine's coders: made, shared, linked to connections and released when the last
// link goes. All of it runs on the engine thread.
#include "engine/KXEngine.h"

#include "log/KXLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Erases the first match only and reports whether there was one. LinkDecoderToConnection adds a
// pointer only when it is absent, so for decoder links one removal is enough.
template <typename T>
bool RemoveOne(std::vector<T*>& list, const void* item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

// Returns null for a class that has no decoder list. Callers must check, and they treat null as
// "cannot be linked".
std::vector<CCoderInfo*>* DecoderListFor(tEngineConnectInfo& record, eCoderClasses coderClass)
{
    switch (coderClass) {
    case CODER_CLASS_VIDEO:
        return &record.videoDecoders;
    case CODER_CLASS_AUDIO:
        return &record.audioDecoders;
    }
    return nullptr;
}

} // namespace

// Returns a matching coder that may be shared, or else sets up a new one; null means creation or
// setup failed. The engine keeps ownership through m_coders. No connection is linked here, so the
// caller does that next, for example with LinkDecoderToConnection.
CCoderInfo* CKXEngine::AllocateCoder(eCoderClasses coderClass, int streamId, const char* methodString, bool* shared)
{
    if (shared)
        *shared = false;
    const std::string method = methodString ? methodString : "";
    for (const std::unique_ptr<CCoderInfo>& info : m_coders) {
        CCoder* coder = info->coder.get();
        // Class, stream and method string must all match. A coder with adaptive bandwidth is
        // passed over even then, so such a request ends up with a coder of its own.
        if (coder && coder->GetCoderClass() == coderClass && coder->GetStreamNo() == static_cast<uint32_t>(streamId) &&
            !coder->SupportsAdaptiveBandwidth() && info->methodString == method) {
            // A shared coder restarts from a key frame for the peer that joins it.
            coder->SetKeyState(1);
            if (shared)
                *shared = true;
            KXLogLine(LOG_LEVEL_INFO, "AllocateCoder: Re-using a coder as shared.");
            return info.get();
        }
    }

    std::unique_ptr<CCoder> coder = createCoder();
    if (!coder) {
        KXLogLine(LOG_LEVEL_ERROR, "AllocateCoder: (impossible?) new operator returned null.");
        return nullptr;
    }
    coder->SetCoderClass(coderClass);
    coder->SetStreamNo(static_cast<uint32_t>(streamId));
    KXLogLine(LOG_LEVEL_INFO, "Setting up coder %s\n", method.c_str());
    // On failure the coder is still owned by the local pointer, so returning destroys it and
    // m_coders stays as it was.
    if (!coder->Setup(method.c_str())) {
        KXLogLine(LOG_LEVEL_ERROR, "AllocateCoder: Setup failed (Bad method string? '%s') There will be no audio.",
                  method.c_str());
        return nullptr;
    }

    auto info = std::make_unique<CCoderInfo>(std::move(coder));
    info->methodString = method;
    info->reverseInstruction = info->coder->CreateReverseInstruction();

    const long measurePeriod = GetIniInt("AdaptiveBandwidth", "MeasurePeriod", -1);
    const long minIncreasePeriod = GetIniInt("AdaptiveBandwidth", "MinIncreasePeriod", -1);
    const std::string threshold = GetIniSetting("AdaptiveBandwidth", "PacketLossThreshold", "-1");
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value. Text with no number, such as "abc", leaves end at the start
    // and gives -1; "0.05x" is read as 0.05.
    errno = 0;
    float lossThreshold = std::strtof(threshold.c_str(), &end);
    if (end == threshold.c_str() || errno == ERANGE)
        lossThreshold = -1.0f;
    info->coder->SetAdaptiveBandwidthParameters(measurePeriod, minIncreasePeriod, lossThreshold);

    // Taken before the move below empties info. The object itself stays at this address when the
    // vector grows, so links can hold the raw pointer.
    CCoderInfo* added = info.get();
    {
        CritSectScope hold(m_coderLock);
        m_coders.push_back(std::move(info));
    }
    KXLogLine(LOG_LEVEL_INFO, "AllocateCoder: Coder inserted at %p.\n", static_cast<void*>(added));
    return added;
}

CCoderInfo* CKXEngine::FindCoderInfo(const CCoder* coder)
{
    if (!coder)
        return nullptr;
    for (const std::unique_ptr<CCoderInfo>& info : m_coders) {
        if (info->coder.get() == coder)
            return info.get();
    }
    return nullptr;
}

// Compares addresses without dereferencing the argument, so it can be asked about a pointer whose
// coder may already have been released.
bool CKXEngine::CheckCoderAvailable(const CCoderInfo* coderInfo)
{
    return std::any_of(m_coders.begin(), m_coders.end(),
                       [&](const std::unique_ptr<CCoderInfo>& info) { return info.get() == coderInfo; });
}

size_t CKXEngine::GetCoderCount()
{
    return m_coders.size();
}

// Records the link on both sides: the connection lists the decoder and the decoder lists the
// connection. Each side is checked for itself, so linking twice adds no duplicate and still
// returns true.
bool CKXEngine::LinkDecoderToConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record)
{
    if (!coderInfo || !coderInfo->coder || !record)
        return false;
    std::vector<CCoderInfo*>* decoders = DecoderListFor(*record, coderInfo->coder->GetCoderClass());
    if (!decoders)
        return false;
    if (std::find(decoders->begin(), decoders->end(), coderInfo) == decoders->end())
        decoders->push_back(coderInfo);
    auto& sources = coderInfo->receivesFromConnections;
    if (std::find(sources.begin(), sources.end(), record) == sources.end())
        sources.push_back(record);
    return true;
}

// Removes the link from both sides and returns true if either side had it. The coder may be
// destroyed before this returns, so the caller must not use coderInfo afterwards without asking
// CheckCoderAvailable.
bool CKXEngine::UnlinkCoderFromConnection(CCoderInfo* coderInfo, tEngineConnectInfo* record, bool outputSide)
{
    if (!coderInfo || !record || !CheckCoderAvailable(coderInfo))
        return false;
    bool linked;
    if (outputSide) {
        linked = RemoveOne(record->outputCoders, coderInfo);
        // RemoveOne stands first because || would skip it once linked is true, leaving the coder's
        // side of the link in place.
        linked = RemoveOne(coderInfo->sendsToConnections, record) || linked;
    } else {
        std::vector<CCoderInfo*>* decoders =
            coderInfo->coder ? DecoderListFor(*record, coderInfo->coder->GetCoderClass()) : nullptr;
        linked = decoders && RemoveOne(*decoders, coderInfo);
        linked = RemoveOne(coderInfo->receivesFromConnections, record) || linked;
    }
    // Runs even when no link was found, so a coder that was never linked to a connection is
    // released here too.
    CheckCoderRefCount(coderInfo);
    return linked;
}

// The reference count is simply whether both connection lists are empty. Links to other coders or
// to applications do not keep a coder alive.
void CKXEngine::CheckCoderRefCount(CCoderInfo* coderInfo)
{
    if (!coderInfo || !coderInfo->receivesFromConnections.empty() || !coderInfo->sendsToConnections.empty())
        return;
    // No connection needs it: the coders around it forget it before it goes.
    for (CCoderInfo_Base* other : coderInfo->feedsCoders)
        RemoveOne(other->fedByCoders, coderInfo);
    for (CCoderInfo_Base* other : coderInfo->fedByCoders)
        RemoveOne(other->feedsCoders, coderInfo);
    coderInfo->feedsCoders.clear();
    coderInfo->fedByCoders.clear();
    coderInfo->servesApplications.clear();
    ReleaseCoder(coderInfo);
}

void CKXEngine::ReleaseCoder(CCoderInfo* coderInfo)
{
    if (!CheckCoderAvailable(coderInfo))
        return;
    // Records still pointing at it would be left with a dangling link.
    for (tEngineConnectInfo* record : coderInfo->receivesFromConnections) {
        RemoveOne(record->videoDecoders, coderInfo);
        RemoveOne(record->audioDecoders, coderInfo);
    }
    for (tEngineConnectInfo* record : coderInfo->sendsToConnections)
        RemoveOne(record->outputCoders, coderInfo);

    // The statistics are read from the coder, so both this call and the dump must come before the
    // reset.
    ForgetApplicationCoder(coderInfo);
    DumpCoderStats(coderInfo->coder.get());
    coderInfo->coder.reset();
    // Declared outside the locked block so that the info is destroyed after m_coderLock has been
    // released.
    std::unique_ptr<CCoderInfo> removed;
    {
        CritSectScope hold(m_coderLock);
        auto found = std::find_if(m_coders.begin(), m_coders.end(),
                                  [&](const std::unique_ptr<CCoderInfo>& info) { return info.get() == coderInfo; });
        // The search relies on the check at the top of the method, so the result is used without
        // comparing it to end(). Ownership moves out first, and erase then drops an empty entry.
        removed = std::move(*found);
        m_coders.erase(found);
    }
}

// Writes nothing unless a dump file is configured for the coder's class. The default mode
// truncates, so each release replaces the previous dump; an append mode in the settings would
// collect them.
void CKXEngine::DumpCoderStats(const CCoder* coder)
{
    if (!coder)
        return;
    const bool audio = coder->GetCoderClass() == CODER_CLASS_AUDIO;
    const std::string file = GetIniSetting("CoderStats", audio ? "DumpFileAudio" : "DumpFileVideo", "");
    if (file.empty())
        return;
    const std::string mode = GetIniSetting("CoderStats", audio ? "DumpModeAudio" : "DumpModeVideo", "w+t");
    FILE* out = std::fopen(file.c_str(), mode.c_str());
    if (!out) {
        KXLogLine(LOG_LEVEL_WARNING, "DumpCoderStats: could not open '%s' (%s)", file.c_str(), std::strerror(errno));
        return;
    }
    std::vector<std::string> lines;
    coder->GetStatisticsText(lines);
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
    }
    std::fclose(out);
}

// Cuts a connection's ties before its record goes away: player slots first, then coders. A coder
// whose last link was this connection is released on the way.
void CKXEngine::UnlinkConnection(tEngineConnectInfo& record)
{
    // The server's player slots this peer's local players hold are free again.
    {
        // Held for the slots only, so the coder work below, which takes m_coderLock, does not run
        // under the input lock.
        CritSectScope hold(m_inputLock);
        for (int slot : record.playerSlots) {
            if (slot >= 0)
                ReleasePlayerLocked(slot);
        }
        record.playerSlots.fill(-1);
    }
    // Copies: each unlink changes the list it came from.
    for (CCoderInfo* coder : std::vector<CCoderInfo*>(record.outputCoders))
        UnlinkCoderFromConnection(coder, &record, true);
    for (CCoderInfo* coder : std::vector<CCoderInfo*>(record.videoDecoders))
        UnlinkCoderFromConnection(coder, &record, false);
    for (CCoderInfo* coder : std::vector<CCoderInfo*>(record.audioDecoders))
        UnlinkCoderFromConnection(coder, &record, false);
    // An unlink that is refused, for instance because the coder is no longer in m_coders, leaves
    // its entry behind; clearing removes such leftovers.
    record.outputCoders.clear();
    record.videoDecoders.clear();
    record.audioDecoders.clear();
}
