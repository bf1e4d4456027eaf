// The filter outside a graph: the control interface, the file source interface, seeking formats
// and positions, the output pin's type and buffers.

#include <gtest/gtest.h>

#include "helpers.h"
#include "media/guids.h"
#include "platform/codepage.h"
#include "ts_source_filter.h"

namespace bexilo {
namespace {

using media::S_OK;
using test::Bytes;

// Tests the transport source filter on its own, without a graph, through the interfaces it hands
// out from As: the start-record control, file loading with code-page conversion, media-time
// seeking, the output pin's media types, and buffer negotiation with the allocator. The fixture
// writes a 40-chunk file to a scratch directory and keeps raw pointers to the filter's interfaces;
// these stay valid for as long as filter_ owns the filter. Positions and durations are counted in
// chunks, so the 40-chunk file has a length of 40 in every answer.
class TsSourceFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.Write("forty.ts", test::NumberedStream(40 * 1880));
        filter_ = std::make_shared<TsSourceFilter>();
        control_ = filter_->As<ITsSourceControl>();
        seeking_ = filter_->As<media::MediaSeeking>();
        ASSERT_NE(control_, nullptr);
        ASSERT_NE(seeking_, nullptr);
    }
    std::int64_t Current() {
        // The −1 start value shows whether GetCurrentPosition actually wrote to the output.
        std::int64_t v = -1;
        EXPECT_EQ(seeking_->GetCurrentPosition(&v), S_OK);
        return v;
    }

    test::TempDir dir_;
    std::string path_;
    std::shared_ptr<TsSourceFilter> filter_;
    ITsSourceControl* control_ = nullptr;
    media::MediaSeeking* seeking_ = nullptr;
};

struct StartCase {
    const char* name;
    std::int32_t position;
    std::int64_t current;
};

// Position 50 lies beyond the 40 chunks and falls back to 0. Position 40 is allowed and starts at
// the end; kNoSeek starts from chunk 0.
const StartCase kStartCases[] = {
    {"from the start", kNoSeek, 0},
    {"at a chunk", 12, 12},
    {"past the end starts at 0", 50, 0},
    {"at the length", 40, 40},
};

TEST_F(TsSourceFilterTest, StartOpensTheFileAndAnswersItsLength) {
    for (const auto& c : kStartCases) {
        SCOPED_TRACE(c.name);
        TsSourceStart r = test::StartRecord(path_, c.position);
        ASSERT_EQ(control_->Start(&r), S_OK);
        // Start writes back into the record's position field, replacing the chunk that was asked
        // for with the file's length in chunks.
        EXPECT_EQ(r.position, 40) << "the length, not the position asked for";
        EXPECT_EQ(Current(), c.current);
        std::int64_t duration = 0, stop = 0;
        EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
        EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(duration, 40);
        EXPECT_EQ(stop, 40);
    }
}

TEST_F(TsSourceFilterTest, StartRefusesBadRequests) {
    EXPECT_EQ(control_->Start(nullptr), media::E_POINTER);

    TsSourceStart mode = test::StartRecord(path_);
    mode.mode = 1;
    EXPECT_EQ(control_->Start(&mode), media::E_FAIL);
    // A refused mode leaves the record as it was, so position still holds the kNoSeek value from
    // StartRecord.
    EXPECT_EQ(mode.position, kNoSeek) << "left as it was";

    TsSourceStart missing = test::StartRecord((dir_.Path() / "none.ts").string(), 3);
    EXPECT_EQ(control_->Start(&missing), media::E_FAIL);
    // When the file is missing, Start fails and leaves nothing open, even though a position of 3
    // was requested.
    EXPECT_FALSE(filter_->State().open);

    TsSourceStart folder = test::StartRecord(dir_.Path().string());
    EXPECT_EQ(control_->Start(&folder), media::E_FAIL) << "only regular files play";

    TsSourceStart unterminated = test::StartRecord(path_);
    // The name is filled right to the end with no terminator, so Start must reject it without
    // reading past the array.
    std::fill(std::begin(unterminated.name), std::end(unterminated.name), 'a');
    EXPECT_EQ(control_->Start(&unterminated), media::E_FAIL);
}

TEST_F(TsSourceFilterTest, LoadOpensAndMeasuresTheFile) {
    auto* source = filter_->As<media::FileSourceFilter>();
    ASSERT_NE(source, nullptr);
    const std::u16string wide = platform::Utf8ToUtf16(path_);
    // Load takes a UTF-16 path, converts it to the 8-bit name the filter uses, and then opens and
    // measures the file just as Start does.
    ASSERT_EQ(source->Load(wide, nullptr), S_OK);
    EXPECT_TRUE(filter_->State().open);
    std::int64_t duration = 0;
    EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 40);

    std::u16string back;
    media::MediaType type;
    ASSERT_EQ(source->GetCurFile(&back, &type), S_OK);
    EXPECT_EQ(back, wide);
    EXPECT_EQ(type, media::TransportStreamType());
    // GetCurFile refuses when both outputs are null.
    EXPECT_EQ(source->GetCurFile(nullptr, nullptr), media::E_POINTER);

    EXPECT_EQ(source->Load(platform::Utf8ToUtf16(path_ + ".none"), nullptr), media::E_FAIL);
}

TEST_F(TsSourceFilterTest, LoadRefusesPathsTheCodePageCannotSpell) {
    platform::SetSystemCodePage(platform::kCodePageWestern);
    // "中" has no byte in code page 1252; "a?.ts" exists and must not be opened in its stead.
    dir_.Write("a?.ts", test::NumberedStream(1880));
    const std::string chinese = (dir_.Path() / "a\xE4\xB8\xAD.ts").string();
    dir_.Write("a\xE4\xB8\xAD.ts", test::NumberedStream(1880));
    auto* source = filter_->As<media::FileSourceFilter>();
    EXPECT_EQ(source->Load(platform::Utf8ToUtf16(chinese), nullptr), media::E_FAIL);
    EXPECT_FALSE(filter_->State().open);
    // A 300-character name is refused, whatever code page is in force.
    EXPECT_EQ(source->Load(platform::Utf8ToUtf16(std::string(300, 'x')), nullptr), media::E_FAIL);
    // Code page 936 spells it: the file opens, and the 8-bit name goes back to the same path.
    platform::SetSystemCodePage(platform::kCodePageChinese);
    // Under the Chinese code page the same UTF-16 path converts without loss and opens, and
    // GetCurFile turns it back into the identical UTF-16 string.
    EXPECT_EQ(source->Load(platform::Utf8ToUtf16(chinese), nullptr), S_OK);
    std::u16string back;
    EXPECT_EQ(source->GetCurFile(&back, nullptr), S_OK);
    EXPECT_EQ(back, platform::Utf8ToUtf16(chinese));
    // The code page is process-wide state, so it is set back to 0 so that it does not carry over
    // into later tests.
    platform::SetSystemCodePage(0);
}

struct FormatCase {
    const char* name;
    media::Guid format;
    bool supported;
};

const FormatCase kFormats[] = {
    {"media time", media::kTimeFormatMediaTime, true},
    {"byte", media::kTimeFormatByte, false},
    {"frame", media::kTimeFormatFrame, false},
    {"sample", media::kTimeFormatSample, false},
};

TEST_F(TsSourceFilterTest, SeeksInMediaTimeOnly) {
    media::Guid preferred;
    ASSERT_EQ(seeking_->QueryPreferredFormat(&preferred), S_OK);
    EXPECT_EQ(preferred, media::kTimeFormatMediaTime);
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.name);
        // An unsupported format returns S_FALSE from IsFormatSupported but E_INVALIDARG from
        // SetTimeFormat, so the time format never moves away from media time.
        EXPECT_EQ(seeking_->IsFormatSupported(c.format), c.supported ? S_OK : media::S_FALSE);
        EXPECT_EQ(seeking_->SetTimeFormat(c.format), c.supported ? S_OK : media::E_INVALIDARG);
    }
    // The output pin returns the filter's own seeking object rather than a separate one.
    EXPECT_EQ(filter_->Output().As<media::MediaSeeking>(), seeking_) << "the pin's seeking object";
}

TEST_F(TsSourceFilterTest, ASeekThroughMediaSeekingMovesToThatChunk) {
    TsSourceStart r = test::StartRecord(path_);
    ASSERT_EQ(control_->Start(&r), S_OK);
    struct Case {
        std::int64_t to;
        media::HRESULT result;
        std::int64_t current;
    };
    // 40 is the length and is accepted. 41 fails as past the end, and −1 fails as an invalid
    // argument; neither failure moves the position, which stays at 40. The final 0 shows that the
    // filter still seeks normally after both refusals.
    const Case cases[] = {{7, S_OK, 7},
                          {0, S_OK, 0},
                          {40, S_OK, 40},
                          {41, media::VFW_E_START_TIME_AFTER_END, 40},
                          {-1, media::E_INVALIDARG, 40},
                          {0, S_OK, 0}};
    for (const Case& c : cases) {
        std::int64_t to = c.to;
        EXPECT_EQ(seeking_->SetPositions(&to, media::kSeekAbsolute, nullptr,
                                         media::kSeekNoPositioning),
                  c.result);
        EXPECT_EQ(Current(), c.current) << c.to;
    }
    // A stop position is not kept: the stream runs to the end of the file.
    std::int64_t stop = 5;
    // Setting a stop position succeeds, yet the stop reported afterwards is still 40.
    EXPECT_EQ(seeking_->SetPositions(nullptr, media::kSeekNoPositioning, &stop,
                                     media::kSeekAbsolute),
              S_OK);
    std::int64_t reported = 0;
    EXPECT_EQ(seeking_->GetStopPosition(&reported), S_OK);
    EXPECT_EQ(reported, 40);

    auto fresh = std::make_shared<TsSourceFilter>();
    std::int64_t zero = 0;
    // A filter with no file open refuses even a seek to 0, with E_FAIL.
    EXPECT_EQ(fresh->As<media::MediaSeeking>()->SetPositions(&zero, media::kSeekAbsolute, nullptr,
                                                              media::kSeekNoPositioning),
              media::E_FAIL)
        << "no file to seek in";
}

TEST_F(TsSourceFilterTest, OutputOffersAndAcceptsOnlyTheTransportType) {
    auto& pin = filter_->Output();
    EXPECT_EQ(pin.Name(), "Output");
    media::MediaType type;
    // Index 0 is the transport stream type; index 1 ends the list, so the pin offers only one
    // type.
    ASSERT_EQ(pin.GetMediaType(0, &type), S_OK);
    EXPECT_EQ(type.major, media::kMediaTypeStream);
    EXPECT_EQ(type.subtype, media::kSubtypeMpeg2Transport);
    EXPECT_EQ(pin.GetMediaType(1, &type), media::VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin.CheckMediaType(media::TransportStreamType()), S_OK);
    // A stream major type with an empty subtype is rejected, as is the transport subtype under a
    // video major type, so both fields must match.
    EXPECT_NE(pin.CheckMediaType(media::MakeMediaType(media::kMediaTypeStream, {})), S_OK);
    EXPECT_NE(pin.CheckMediaType(media::MakeMediaType(media::kMediaTypeVideo,
                                                      media::kSubtypeMpeg2Transport)),
              S_OK);
}

// Grants a smaller size than asked.
class StingyAllocator final : public media::MemAllocator {
public:
    // The constructor is private, so std::make_shared cannot reach it; the object is created with
    // new and handed to a shared_ptr.
    static std::shared_ptr<StingyAllocator> Make(std::int32_t buffers, std::int32_t shortfall) {
        return std::shared_ptr<StingyAllocator>(new StingyAllocator(buffers, shortfall));
    }
    media::HRESULT SetProperties(const media::AllocatorProperties& request,
                                 media::AllocatorProperties* actual) override {
        media::AllocatorProperties less = request;
        // The granted buffer count is capped at buffers_, so a value of 0 grants no buffers at
        // all.
        less.buffers = std::min(request.buffers, buffers_);
        // The granted size is the requested size minus shortfall_; a shortfall of 1 gives 1879
        // bytes when 1880 were asked for.
        less.size = request.size - shortfall_;
        return media::MemAllocator::SetProperties(less, actual);
    }

private:
    StingyAllocator(std::int32_t buffers, std::int32_t shortfall)
        : buffers_(buffers), shortfall_(shortfall) {}
    std::int32_t buffers_, shortfall_;
};

TEST(TsSourceBuffers, AsksForOneChunkBufferAndFailsWhenGrantedLess) {
    struct Case {
        const char* name;
        std::int32_t buffers, shortfall;
        media::HRESULT result;
    };
    const Case cases[] = {{"as asked", 1, 0, S_OK},
                          {"smaller buffer", 1, 1, media::E_FAIL},
                          {"no buffer", 0, 0, media::E_FAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto allocator = StingyAllocator::Make(c.buffers, c.shortfall);
        // DecideChunkBuffers asks for one buffer of 1880 bytes and returns E_FAIL if the allocator
        // grants fewer buffers or a smaller size.
        EXPECT_EQ(DecideChunkBuffers(*allocator), c.result);
        if (c.result == S_OK) {
            media::AllocatorProperties props;
            ASSERT_EQ(allocator->GetProperties(&props), S_OK);
            EXPECT_EQ(props.buffers, 1);
            EXPECT_EQ(props.size, 1880);
        }
    }
}

}  // namespace
}  // namespace bexilo
