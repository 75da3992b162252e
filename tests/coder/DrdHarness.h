// Runs the pixel-run decoder's core (parameters, run decoder, packet decoder and the store
// of previous frames) the way its stage does, frame by frame, so the decoding can be
// tested on its own and a decoder state can be saved and put back between split trials.
#pragma once

#include "coder/DiffDesequencer.h"
#include "coder/DiffPacketDecoder.h"
#include "coder/DiffRLEparameters.h"
#include "coder/LastDataStore.h"
#include "coder/VideoBuffer.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Decodes pixel-run frames outside the stage. Setup must succeed first: it reads the parameter
// text and builds the decoders, output picture and store that the other methods use. Frame then
// decodes packets into the output and copies the result into the store, where later frames find it
// as a reference. Save and Restore copy parameters, store and output as plain bytes, so one
// decoded state can serve many trials.
class DrdHarness {
public:
    bool Setup(const std::string& parameters, int format, int width, int height)
    {
        if (!m_params.ReadParameters(parameters))
            return false;
        m_params.ComputeLinearOffsets(width);
        m_desequencer = CDiffDesequencer::Create(m_params, format);
        if (!m_desequencer)
            return false;
        m_packets = std::make_unique<CDiffPacketDecoder>(*m_desequencer);
        CVideoBufferInfo info;
        info.width = info.fullWidth = width;
        info.height = info.fullHeight = height;
        info.format = info.dataFormat = format;
        // The store is set up from the highest reference in the text, so 41(0:-1,9:0) passes 9.
        return m_output.Create(&info, 0) && m_store.Setup(m_params.highestReference, info);
    }

    // One frame from its packets: the last packet's result, or the first error.
    int Frame(const std::vector<std::vector<uint8_t>>& packets, bool key)
    {
        if (key)
            m_store.Clear();
        m_packets->StartFrame(FrameView());
        // A frame without packets returns this value.
        int result = KX_DESEQ_MORE_DATA;
        for (const auto& packet : packets) {
            result = m_packets->Decode(packet.data(), packet.size());
            if (result == KX_DESEQ_ERROR)
                break;
        }
        m_packets->EndFrame();
        // Runs after an error or a short frame too, so the next frame refers to whatever the
        // output holds by then.
        m_store.StoreLastData(m_output);
        return result;
    }
    int Frame(const std::vector<uint8_t>& data, bool key) { return Frame(std::vector<std::vector<uint8_t>>{data}, key); }

    std::vector<uint8_t> Output() const { return Bytes(m_output); }
    std::vector<uint8_t> Stored(int slot) const { return Bytes(*m_store.GetFrame(slot)); }
    void SetOutput(const std::vector<uint8_t>& bytes) { std::memcpy(m_output.GetData(), bytes.data(), bytes.size()); }
    CDiffRLEparameters& Params() { return m_params; }
    CDiffDesequencer& Desequencer() { return *m_desequencer; }

    struct tState {
        CDiffRLEparameters params;
        std::vector<std::vector<uint8_t>> store;
        std::vector<uint8_t> output;
    };
    tState Save() const
    {
        tState s{m_params, {}, Output()};
        for (int i = 0; i < m_store.GetCount(); ++i)
            s.store.push_back(Stored(i));
        return s;
    }
    // Needs a harness set up with the same parameters and size: the loop follows this store's
    // count, and the copies go into existing buffers without a size check.
    void Restore(const tState& s)
    {
        m_params = s.params;
        for (int i = 0; i < m_store.GetCount(); ++i)
            std::memcpy(m_store.GetDataPointers()[i], s.store[i].data(), s.store[i].size());
        SetOutput(s.output);
    }

private:
    tDiffFrame FrameView()
    {
        const size_t pixelBytes = m_desequencer->FramePixelBytes();
        // The length is in pixels: 12 output bytes at 3 bytes a pixel give 4.
        return tDiffFrame{m_output.GetData(), m_store.GetDataPointers(), m_store.GetCount(),
                          m_output.GetLength() / pixelBytes};
    }
    static std::vector<uint8_t> Bytes(const CVideoBuffer& b)
    {
        return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetLength());
    }

    CDiffRLEparameters m_params;
    std::unique_ptr<CDiffDesequencer> m_desequencer;
    std::unique_ptr<CDiffPacketDecoder> m_packets;
    CVideoBuffer m_output;
    CLastDataStore m_store;
};
