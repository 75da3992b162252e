// The parameters of the pixel-run decoder "DRD": the run-length mode, the options and the
// offset list a method string declares, and the run-header layout that follows from them.
//
// The text comes from the server's method string, so it is read strictly: anything the
// grammar does not name refuses the stage.
//
// Not locked: a parameter record belongs to its stage, on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What one offset entry describes.
enum eKXoffsetKind : int32_t {
    KX_OFFSET_LINEAR = 1,          // a fixed offset in pixels
    KX_OFFSET_ROWS_COLUMNS = 2,    // dy rows and dx columns, made linear once the width is known
    KX_OFFSET_MOTION_LIST = 4,     // replaces the vector list of one reference
    KX_OFFSET_MOTION_VECTORS = 8,  // copies at one of a reference's current vectors
    KX_OFFSET_SET_POSITION = 16,   // moves the write position
};

inline constexpr int KX_DIFF_MAX_ENTRIES = 64;
// References 1..9 name stored frames; 0 is the frame being built.
inline constexpr int KX_DIFF_MAX_REFERENCE = 9;
inline constexpr int KX_DIFF_MAX_MOTION_VECTORS = 9;

struct tKXoffsetInfo {
    int32_t reference = 0; // 0 = the frame being built, k = the k-th previous frame
    int64_t dy = 0;
    int64_t dx = 0;
    int64_t offset = 0; // linear, in pixels
    uint16_t entryIndex = 0;
    int32_t kind = 0; // eKXoffsetKind
    int32_t motionVectorLimit = 0;
    int32_t motionVectorCount = 0;
    int32_t motionVectors[KX_DIFF_MAX_MOTION_VECTORS] = {};
    uint64_t runs = 0;
    uint64_t totalRunLength = 0;
};

class CDiffRLEparameters {
public:
    // Reads the text after "DRD:". False refuses the stage; the record is then unusable.
    bool ReadParameters(std::string_view text);
    // The motion estimator's own options, which only the encoding side reads.
    bool readMotionEstimationParameters(std::string_view text);
    // Makes the rows-and-columns offsets linear for a frame fullWidth pixels wide.
    void ComputeLinearOffsets(int64_t fullWidth);

    // The largest value a one-byte header holds above the shift: the reach of a motion
    // vector number and of a motion-list reference.
    int32_t LargestInlineValue() const;

    std::string text;
    int32_t type = 0;
    int32_t runLengthMode = 0;      // 1 to 3
    int32_t highestReference = 1;   // how many previous frames are stored
    int32_t highestMotionReference = 0;
    int32_t motionListEntry = -1;
    int32_t highestMotionVectorCount = 0;
    int32_t setPositionEntry = -1;
    bool setPosition = false;
    int32_t numberOption = 0;
    uint16_t indexMask = 0;
    uint16_t headerShift = 0;
    uint16_t inlineLimit = 0; // L: a copy length field holds 0 .. L - 1
    std::vector<tKXoffsetInfo> entries;
    // Reference index -> its motion-vector entry, -1 when it has none.
    int32_t motionEntry[KX_DIFF_MAX_REFERENCE + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

private:
    bool ReadOptions(std::string_view& rest);
    bool ReadOffsetList(std::string_view& rest);
    bool ReadEntry(std::string_view spec, int32_t reference);
    void ComputeLayout();
};

// The writing side of a set-position header at the parameters' set-position entry: p = 1
// and the 24-bit position, or p = 0 alone for position 0. Returns 1 with the bytes written
// in `written`, 0 when fewer than 4 bytes of room are left (1 for position 0), and 2 for a
// position above 8,388,607 or parameters without [S].
int WriteSetPosOffset(const CDiffRLEparameters& params, uint32_t position, uint8_t* out, size_t room,
                      size_t& written);
