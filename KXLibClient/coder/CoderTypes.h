// The enumerations and small records the coder and its stages share.
#pragma once

#include <cstdint>

// The media kind of a coder and of its stages.
enum eCoderClasses : int {
    CODER_CLASS_AUDIO = 1,
    CODER_CLASS_VIDEO = 2,
};

// What a coder's Code and EndFrame report.
enum eCoderResult : int {
    CR_ERROR = 0,
    CR_READY = 2,
    CR_MOREDATA = 4,
    CR_CORRUPTION = 5,
    CR_DROPPED = 6,
};
// The enumerator's name, "**UNRECOGNISED**" for any other value.
const char* eCoderResultToString(int result);

// Flags that travel with an input through the pipeline.
enum eCodeFlags : uint32_t {
    CODE_FLAG_NONE = 0,
    CODE_FLAG_LAST_PIECE = 0x01, // the last piece of the frame
    CODE_FLAG_SHARED = 0x02,     // while a re-used coder's key state is 1
    CODE_FLAG_KEY_FRAME = 0x04,  // from the packet header, or while the key state is 2
};
inline eCodeFlags operator|(eCodeFlags a, eCodeFlags b)
{
    return static_cast<eCodeFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

enum eCoderBandwidthStatus : int {
    CODER_BANDWIDTH_NONE = 0,
    CODER_BANDWIDTH_RAISE = 1,
    CODER_BANDWIDTH_LOWER = 2,
};

// The bits a stage's Code and OnEndFrame return. Only 0, READY, MORE_DATA, CORRUPT,
// DROPPED and PASS_ON with one of READY, CALL_AGAIN or MORE_DATA are accepted; anything
// else is an error.
enum eStageResult : int {
    STAGE_ERROR = 0,
    STAGE_READY = 0x02,      // the stage's outputs hold a complete result
    STAGE_CALL_AGAIN = 0x04, // run this same item again after the items it produced
    STAGE_MORE_DATA = 0x08,
    STAGE_CORRUPT = 0x20,
    STAGE_DROPPED = 0x40,
    STAGE_PASS_ON = 0x80, // hand the outputs to the linked stages
};

// Bits of a stage table row's flags that the coder reads; the others are carried into
// the stage and read by nothing here.
enum eStageTableFlags : uint64_t {
    STAGE_TABLE_COMBINATION = 0x01,     // one stage takes every output of the step before
    STAGE_TABLE_SELECTED_OUTPUT = 0x20, // only the stage's selected output is passed on
};

// One row of a coder's stage table: how a method string names a stage.
struct tCoderStageInfo {
    int32_t stageClass;
    const char* name;
    uint64_t flags;
};

// Where one stage output goes: a stage input of the next step, all -1 while unlinked.
struct tStageIOident {
    int32_t step = -1;
    int32_t stage = -1;
    int32_t input = -1; // the input number within that stage
};

enum eCodeQueueItemType : int32_t {
    CODE_ITEM_CODE = 0,
    CODE_ITEM_END_FRAME = 1,
    CODE_ITEM_BANDWIDTH_UP = 2,
    CODE_ITEM_BANDWIDTH_DOWN = 3,
};

// One piece of work for the coder's queue.
struct tCodeQueueItem {
    int32_t type = CODE_ITEM_CODE;
    int32_t step = 0;
    int32_t stage = 0;
    int32_t input = 0; // index into the step's input list (the previous step's outputs)
    int32_t count = 1;
    eCodeFlags flags = CODE_FLAG_NONE;
};
