#include "coder/Decoder.h"

#include "coder/CoderStageAudioDecCelt.h"
#include "coder/CoderStageDecDiff.h"
#include "coder/CoderStageDecH264.h"
#include "coder/CoderStageDecLZ4.h"
#include "coder/CoderStageDecMoveToFront.h"
#include "coder/CoderStageDecTemporalXOR.h"
#include "coder/CoderStageDecZlib.h"
#include "coder/CoderStageDecZstandard.h"
#include "coder/CoderStageFrameDecimate.h"
#include "coder/CoderStageInput.h"
#include "log/KXLog.h"

namespace {

using CreateStageFn = CCoderStage* (*)(eCoderClasses kind, const char* parameters);

struct tDecoderStage {
    tCoderStageInfo info;
    // Null for a stage this build does not have yet: it is refused like an unknown class.
    CreateStageFn create;
};

// The order is the table's: a method string's names are looked up in it row by row.
const tDecoderStage kDecoderStages[] = {
    {{100, "I", 0x10}, &CCoderStageInput::Create},
    {{205, "ZD", 0x18}, &CCoderStageDecZlib::Create},
    {{225, "LZD", 0x18}, &CCoderStageDecLZ4::Create},
    {{226, "ZSD", 0x18}, &CCoderStageDecZstandard::Create},
    {{230, "TXD", 0}, &CCoderStageDecTemporalXOR::Create},
    {{231, "MFD", 0}, &CCoderStageDecMoveToFront::Create},
    {{210, "DRD", 0}, &CCoderStageDecDiff::Create},
    {{220, "HD", 0}, &CCoderStageDecH264::Create},
    {{300, "ACD", 0x10}, &CCoderStageAudioDecCelt::Create},
    {{150, "FD", 0}, &CCoderStageFrameDecimate::Create},
    // Named by the table but made by no factory: a method string naming it never sets up.
    {{600, "T", 0x10}, nullptr},
};
constexpr unsigned kNumDecoderStages = sizeof kDecoderStages / sizeof kDecoderStages[0];

} // namespace

CCoderStage* CDecoder::CreateStage(eCoderClasses kind, unsigned long stageClass, const char* parameters,
                                   uint64_t tableFlags)
{
    KXLogLine(LOG_LEVEL_IMPORTANT, "Decoder::CreateStage : %d %ld '%s' %lx", static_cast<int>(kind),
              static_cast<long>(stageClass), parameters ? parameters : "", static_cast<unsigned long>(tableFlags));
    CreateStageFn create = nullptr;
    for (const tDecoderStage& row : kDecoderStages) {
        if (static_cast<unsigned long>(row.info.stageClass) == stageClass)
            create = row.create;
    }
    if (!create) {
        KXLogLine(LOG_LEVEL_CRITICAL, "Cannot create decoder %d. This game will not start.", static_cast<int>(stageClass));
        return nullptr;
    }
    CCoderStage* stage = create(kind, parameters ? parameters : "");
    if (stage)
        stage->SetTableFlags(tableFlags);
    return stage;
}

const tCoderStageInfo* CDecoder::getCoderStage(unsigned index) const
{
    return index < kNumDecoderStages ? &kDecoderStages[index].info : nullptr;
}

unsigned CDecoder::getNumCoderStages() const
{
    return kNumDecoderStages;
}
