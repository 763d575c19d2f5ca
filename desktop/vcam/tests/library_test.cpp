// The camera library as the frame server sees it: loaded with dlopen, its class activated, its source
// started and its samples pulled.
#include "host.hpp"

#include "shm_fixture.hpp"
#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"
#include "vellumtide/vcam/texture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace vellumtide::vcam {
namespace {

using namespace vellumtide::vcam::mf;
using com::Guid;
using com::Ptr;

// The library is loaded on the first call and then shared by the tests that follow in the same
// process. The object comes from new and is not deleted, so no destructor closes it at exit. A
// failed load aborts, since without the library no test here could run.
host::Library& library() {
    static host::Library* lib = [] {
        auto loaded = host::Library::load(VCAM_LIBRARY);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            std::abort();
        }
        return new host::Library(std::move(*loaded));
    }();
    return *lib;
}

class Library : public testing::ShmNamespace {
protected:
    // The locals of a test body are destroyed before TearDown runs, so a reference or server lock
    // that still counts here was leaked by the test or the library. The check comes before the
    // base class removes the shared names.
    void TearDown() override {
        // Every object of the test is gone: the library may unload again.
        EXPECT_EQ(library().can_unload_now(), S_OK) << "objects outlive the test";
        ShmNamespace::TearDown();
    }
    Ptr<com::IClassFactory> factory() {
        Ptr<com::IClassFactory> f;
        EXPECT_EQ(library().get_class_object(&host::camera_class, &com::IClassFactory::iid, f.put_void()), S_OK);
        return f;
    }
    Ptr<IMFActivate> activator() {
        Ptr<IMFActivate> a;
        EXPECT_EQ(factory()->CreateInstance(nullptr, &IMFActivate::iid, a.put_void()), S_OK);
        return a;
    }
    // The index follows the order of the type table in ActivationBuildsOneSourceWithSixTypes: even
    // indexes are NV12 and odd ones RGB32, at 720, 1080 and 2160 rows in turn. So 1 means RGB32 at
    // 1280 x 720, and 2 means NV12 at 1920 x 1080.
    host::Camera open(std::uint32_t type_index) {
        auto camera = host::Camera::open(library(), type_index);
        EXPECT_TRUE(camera) << camera.error();
        return std::move(*camera);
    }
    // This opens the mapping and does not create it, so a test must first open a camera or attach
    // to the mapping itself. It aborts otherwise, because there is no writer it could return.
    shm::FrameWriter writer() {
        auto mapping = shm::open_mapping(shm::frame_mapping_global, shm::frame_mapping_bytes);
        if (!mapping) {
            ADD_FAILURE() << "the library's frame mapping is missing";
            std::abort();
        }
        return shm::FrameWriter(std::move(*mapping));
    }
};

TEST_F(Library, ClassObjectAnswers) {
    // The pointer starts out non-null so that the check below proves the failing call cleared it,
    // and did not merely leave it alone.
    void* out = reinterpret_cast<void*>(0x1);
    const Guid other = com::guid("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(library().get_class_object(&other, &com::IClassFactory::iid, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(library().get_class_object(nullptr, &com::IClassFactory::iid, &out), E_INVALIDARG);
    EXPECT_EQ(library().get_class_object(&host::camera_class, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(library().get_class_object(&host::camera_class, &com::IClassFactory::iid, nullptr), E_POINTER);

    auto f = factory();
    // The factory held in f is enough to keep the library loaded. TearDown expects the opposite
    // answer once everything has been released.
    EXPECT_EQ(library().can_unload_now(), S_FALSE);
    Ptr<com::IUnknown> a, b;
    ASSERT_EQ(f->QueryInterface(&com::IUnknown::iid, a.put_void()), S_OK);
    ASSERT_EQ(f->QueryInterface(&com::IClassFactory::iid, b.put_void()), S_OK);
    // COM identity: a query for IUnknown must give the same pointer whichever interface it is
    // asked through. Only the IUnknown pointers may be compared, so b is first turned back into
    // one.
    Ptr<com::IUnknown> identity_of_b;
    ASSERT_EQ(b->QueryInterface(&com::IUnknown::iid, identity_of_b.put_void()), S_OK);
    EXPECT_EQ(a.get(), identity_of_b.get());
    Ptr<com::IUnknown> marshal, back;
    ASSERT_EQ(f->QueryInterface(&com::IMarshal::iid, marshal.put_void()), S_OK);
    ASSERT_EQ(marshal->QueryInterface(&com::IUnknown::iid, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), a.get()) << "the marshal wrapper passes other queries to the object";
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->QueryInterface(&IMFMediaSource::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    Ptr<com::IUnknown> aggregated;
    EXPECT_EQ(f->CreateInstance(a.get(), &IMFActivate::iid, aggregated.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(f->CreateInstance(nullptr, nullptr, aggregated.put_void()), E_INVALIDARG);

    // The lock is taken while f is alive, then every reference is dropped. Only the lock can now
    // account for S_FALSE.
    EXPECT_EQ(f->LockServer(1), S_OK);
    a.reset();
    b.reset();
    identity_of_b.reset();
    marshal.reset();
    back.reset();
    f.reset();
    EXPECT_EQ(library().can_unload_now(), S_FALSE) << "a server lock is outstanding";
    // The unlock goes through a factory fetched after f was released, so the lock count must
    // belong to the library and not to one reference. Without this call TearDown would find the
    // library still in use.
    auto again = factory();
    EXPECT_EQ(again->LockServer(0), S_OK);
}

TEST_F(Library, ActivationBuildsOneSourceWithSixTypes) {
    auto a = activator();
    // Two attributes bracket the activation: this one is set before it and must turn up on the
    // source, while the one named later is set after it and must not.
    const Guid note = com::guid("AAAAAAAA-0000-0000-0000-000000000001");
    ASSERT_EQ(a->SetString(note, "before"), S_OK);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(a->ActivateObject(nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    Ptr<IMFMediaSourceEx> first, second;
    ASSERT_EQ(a->ActivateObject(&IMFMediaSourceEx::iid, first.put_void()), S_OK);
    const Guid later = com::guid("AAAAAAAA-0000-0000-0000-000000000002");
    ASSERT_EQ(a->SetUINT32(later, 5), S_OK);
    // The second activation must return the source that the first one built, so the attribute set
    // in between has no further chance to be copied.
    ASSERT_EQ(a->ActivateObject(&IMFMediaSourceEx::iid, second.put_void()), S_OK);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(a->ShutdownObject(), E_NOTIMPL);
    EXPECT_EQ(a->DetachObject(), E_NOTIMPL);

    Ptr<IMFAttributes> attributes;
    ASSERT_EQ(first->GetSourceAttributes(attributes.put()), S_OK);
    std::string copied;
    EXPECT_EQ(attributes->GetString(note, &copied), S_OK);
    EXPECT_EQ(copied, "before");
    std::uint32_t absent = 0;
    EXPECT_EQ(attributes->GetUINT32(later, &absent), MF_E_ATTRIBUTENOTFOUND) << "set after activation: not copied";
    Ptr<IMFSensorProfileCollection> profiles;
    ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, &IMFSensorProfileCollection::iid, profiles.put_void()), S_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(profiles->GetProfileCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Ptr<IMFSensorProfile> profile;
    ASSERT_EQ(profiles->GetProfile(0, profile.put()), S_OK);
    std::string filter;
    ASSERT_EQ(profile->GetProfileFilter(0, &filter), S_OK);
    EXPECT_EQ(filter, "((RES==;FRT<=30,1;SUT==))");

    Ptr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(first->CreatePresentationDescriptor(pd.put()), S_OK);
    bool selected = false;
    Ptr<IMFStreamDescriptor> sd;
    ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()), S_OK);
    EXPECT_TRUE(selected);
    Guid category;
    ASSERT_EQ(sd->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
    Ptr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(sd->GetMediaTypeHandler(handler.put()), S_OK);
    ASSERT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    ASSERT_EQ(count, 6u);
    struct Expected {
        Guid subtype;
        std::uint32_t w, h, bitrate;
    };
    // The bit rate is width x height x bits per pixel x 30 frames, with 12 bits for NV12 and 32
    // for RGB32. For the first row: 1280 x 720 x 12 x 30 = 331776000. The last row would be
    // 7962624000, which does not fit in 32 bits, so the largest value is expected in its place.
    const Expected table[] = {{MFVideoFormat_NV12, 1280, 720, 331776000},  {MFVideoFormat_RGB32, 1280, 720, 884736000},
                              {MFVideoFormat_NV12, 1920, 1080, 746496000}, {MFVideoFormat_RGB32, 1920, 1080, 1990656000},
                              {MFVideoFormat_NV12, 3840, 2160, 2985984000u}, {MFVideoFormat_RGB32, 3840, 2160, 0xFFFFFFFFu}};
    for (std::uint32_t i = 0; i < 6; ++i) {
        Ptr<IMFMediaType> type;
        ASSERT_EQ(handler->GetMediaTypeByIndex(i, type.put()), S_OK);
        Guid subtype;
        std::uint64_t size = 0, rate = 0;
        std::uint32_t bitrate = 0, matrix = 0;
        ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
        ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_RATE, &rate), S_OK);
        ASSERT_EQ(type->GetUINT32(MF_MT_AVG_BITRATE, &bitrate), S_OK);
        EXPECT_EQ(subtype, table[i].subtype) << i;
        // Both attributes pack two 32-bit numbers into one: width above height, and numerator
        // above denominator, so 30 frames per second is 30 over 1. The width is widened before the
        // shift because a 32-bit value cannot be shifted by 32.
        EXPECT_EQ(size, std::uint64_t{table[i].w} << 32 | table[i].h) << i;
        EXPECT_EQ(rate, std::uint64_t{30} << 32 | 1) << i;
        EXPECT_EQ(bitrate, table[i].bitrate) << i;
        // The matrix describes a conversion to YUV, so the RGB32 types must not carry the
        // attribute at all.
        EXPECT_EQ(type->GetUINT32(MF_MT_YUV_MATRIX, &matrix), subtype == MFVideoFormat_NV12 ? S_OK : MF_E_ATTRIBUTENOTFOUND) << i;
    }
    Ptr<IMFMediaType> current, zero;
    ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
    ASSERT_EQ(handler->GetMediaTypeByIndex(0, zero.put()), S_OK);
    // The first type is the default, and the handler hands out the very same object, not an equal
    // copy.
    EXPECT_EQ(current.get(), zero.get());
    EXPECT_EQ(first->Shutdown(), S_OK);
}

TEST_F(Library, SourceEventsStatesAndTheAnswersAfterShutdown) {
    auto camera = open(1);
    // Opening the camera already took these events off both queues, so the later loop on the
    // source's queue sees just what the restart adds.
    EXPECT_EQ(camera.source_events, (std::vector<std::uint32_t>{MENewStream, MESourceStarted}));
    EXPECT_EQ(camera.stream_events, (std::vector<std::uint32_t>{MEStreamStarted}));
    auto& source = camera.source;
    std::uint32_t characteristics = 0;
    EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, 1u);
    // A refused Pause must leave no trace: the stream stays in state 2, and the event list checked
    // further down has no entry for it.
    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);
    std::uint32_t state = 9;
    EXPECT_EQ(camera.stream->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, 2u) << "the stream keeps running";
    Ptr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    const Guid other_format = com::guid("00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(source->Start(pd.get(), &other_format, nullptr), E_INVALIDARG);
    EXPECT_EQ(source->Start(nullptr, nullptr, nullptr), E_POINTER);
    Ptr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(create_sample_allocator(BufferLayout::Pitched, allocator.put()), S_OK);
    Ptr<IMFSampleAllocatorControl> control;
    ASSERT_EQ(source->QueryInterface(&IMFSampleAllocatorControl::iid, control.put_void()), S_OK);
    EXPECT_EQ(control->SetDefaultAllocator(0, allocator.get()), E_INVALIDARG) << "while running";
    // The source is running here as well, yet the answer is about the stream number. The stream
    // identifier is therefore checked before the state.
    EXPECT_EQ(control->SetDefaultAllocator(1, allocator.get()), MF_E_INVALIDSTREAMNUMBER);

    ASSERT_EQ(source->Stop(), S_OK);
    // The source already announced this stream when it first started, so the restart must report
    // MEUpdatedStream where the first start gave MENewStream.
    ASSERT_EQ(source->Start(pd.get(), nullptr, nullptr), S_OK);
    std::vector<std::uint32_t> events;
    for (;;) {
        Ptr<IMFMediaEvent> e;
        // With the no-wait flag an empty queue is reported as a failure, which ends the loop. A
        // waiting call would block here once the events ran out.
        if (failed(source->GetEvent(event_flag_no_wait, e.put()))) break;
        std::uint32_t type = 0;
        (void)e->GetType(&type);
        events.push_back(type);
    }
    EXPECT_EQ(events, (std::vector<std::uint32_t>{MESourceStopped, MEUpdatedStream, MESourceStarted}));
    // State 3 is refused, while 1 (paused) is accepted and read back. The stream then rejects
    // sample requests until it runs again.
    EXPECT_EQ(camera.stream->SetStreamState(3), E_INVALIDARG);
    EXPECT_EQ(camera.stream->SetStreamState(1), S_OK);
    EXPECT_EQ(camera.stream->GetStreamState(&state), S_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(camera.stream->RequestSample(nullptr), E_INVALIDARG) << "paused";

    // A reader waiting on the source's queue is woken by the shutdown.
    HRESULT waited = S_OK;
    // Flag 0 makes GetEvent block on an empty queue. The test holds whichever thread comes first:
    // a shutdown before the wait and one during it must both end the loop with MF_E_SHUTDOWN.
    std::thread waiter([&] {
        Ptr<IMFMediaEvent> e;
        // Drain what is queued, then wait.
        while (succeeded(waited = source->GetEvent(0, e.put()))) {
        }
    });
    ASSERT_EQ(source->Shutdown(), S_OK);
    // The join must precede the read of waited, which the other thread writes without a lock. If
    // the shutdown did not wake the waiter, the test would hang here.
    waiter.join();
    EXPECT_EQ(waited, MF_E_SHUTDOWN);
    Ptr<IMFAttributes> attributes;
    Ptr<IMFMediaEvent> e;
    EXPECT_EQ(source->Start(pd.get(), nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Stop(), MF_E_SHUTDOWN);
    EXPECT_EQ(source->GetEvent(event_flag_no_wait, e.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(source->GetSourceAttributes(attributes.put()), MF_E_SHUTDOWN);
    // An unknown stream number is reported even after the shutdown, so that check comes ahead of
    // the shutdown check. Stream 0 exists and gets MF_E_SHUTDOWN.
    EXPECT_EQ(source->GetStreamAttributes(1, attributes.put()), E_INVALIDARG);
    EXPECT_EQ(source->GetStreamAttributes(0, attributes.put()), MF_E_SHUTDOWN);
    // A repeated shutdown succeeds, so a caller need not remember whether it has already shut the
    // source down.
    EXPECT_EQ(source->Shutdown(), S_OK);
    Ptr<IMFGetService> service;
    ASSERT_EQ(source->QueryInterface(&IMFGetService::iid, service.put_void()), S_OK);
    void* out = reinterpret_cast<void*>(0x1);
    // The service and property interfaces give their usual refusals after the shutdown, not
    // MF_E_SHUTDOWN. Both must also clear their output: out becomes null, and returned goes from 7
    // to 0.
    EXPECT_EQ(service->GetService(&other_format, &other_format, &out), MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(out, nullptr);
    Ptr<IKsControl> ks;
    ASSERT_EQ(source->QueryInterface(&IKsControl::iid, ks.put_void()), S_OK);
    std::uint32_t returned = 7;
    EXPECT_EQ(ks->KsProperty(nullptr, 0, nullptr, 0, &returned), ERROR_SET_NOT_FOUND_HRESULT);
    EXPECT_EQ(returned, 0u);
    // The same call gave E_INVALIDARG while the stream was paused, so the shutdown takes
    // precedence over the stream state.
    EXPECT_EQ(camera.stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(camera.stream->GetStreamState(&state), MF_E_SHUTDOWN);
}

// Pixels are stored blue, green, red, alpha, although the parameters come in the order red, green,
// blue. Checks on byte 2 of a pixel therefore look at red, and checks on byte 0 at blue.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

TEST_F(Library, SamplesCarryTheWrittenPictureAtThePace) {
    auto camera = open(1);  // RGB32 1280 x 720
    auto w = writer();
    // Left half red, right half blue, at 1920 x 1080: scaled to the type's size.
    auto px = solid(1920, 1080, 255, 0, 0);
    for (std::size_t y = 0; y < 1080; ++y)
        for (std::size_t x = 960; x < 1920; ++x) {
            // Green is 0 in both colours, so swapping the blue and red bytes is enough to turn the
            // right half blue.
            px[(y * 1920 + x) * 4] = 255;
            px[(y * 1920 + x) * 4 + 2] = 0;
        }
    w.write_frame("Pixel", 1920, 1080, 42, px, false);
    Ptr<com::IUnknown> token;
    // The token only has to be a COM object, and a small attribute store will do. The second pull
    // goes without one, so both kinds of request are covered.
    ASSERT_EQ(MFCreateAttributes(reinterpret_cast<IMFAttributes**>(token.put()), 1), S_OK);
    auto first = camera.pull(token.get());
    ASSERT_TRUE(first) << first.error();
    auto second = camera.pull();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->width, 1280u);
    // The samples lie in the middle row, well away from column 640 where the colours meet, so the
    // filter used for scaling cannot affect them.
    EXPECT_EQ(first->bytes[(360 * 1280 + 100) * 4 + 2], 255);
    EXPECT_EQ(first->bytes[(360 * 1280 + 100) * 4], 0);
    EXPECT_EQ(first->bytes[(360 * 1280 + 1200) * 4], 255);
    // Media Foundation counts time in units of 100 ns, and 10000000 / 30 gives 333333. Two pulls
    // made back to back must still be at least one frame apart.
    EXPECT_EQ(first->duration, 333333);
    EXPECT_EQ(first->clean_point, 1u);
    EXPECT_GE(second->time - first->time, 333333);

    // NV12 at 1920 x 1080: the same picture in limited-range BT.709.
    camera.close();
    auto nv12 = open(2);
    auto got = nv12.pull();
    ASSERT_TRUE(got) << got.error();
    // Red has a luma of 16 + 219 x 0.2126, about 63, and blue 16 + 219 x 0.0722, about 32.
    EXPECT_EQ(got->bytes[540 * 1920 + 100], 63);
    EXPECT_EQ(got->bytes[540 * 1920 + 1800], 32);
    // The chroma plane follows 1080 rows of luma and has 540 rows of 1920 bytes, so its row 270
    // belongs to picture row 540. Cb and Cr alternate: byte 100 is the Cb and byte 101 the Cr of
    // the pair that covers columns 100 and 101.
    const std::size_t chroma = 1920 * 1080 + 270 * 1920;
    EXPECT_EQ(got->bytes[chroma + 100], 102);
    EXPECT_EQ(got->bytes[chroma + 101], 240);
    EXPECT_EQ(got->bytes[chroma + 1800], 240);
    EXPECT_EQ(got->bytes[chroma + 1801], 118);
}

TEST_F(Library, WithoutAPictureTheCardIsDelivered) {
    auto camera = open(1);
    auto got = camera.pull();
    ASSERT_TRUE(got) << got.error();
    // The expected card is drawn by the same renderer the test links in, and compared byte for
    // byte with what the library delivers.
    std::vector<std::uint8_t> card(1280 * 720 * 4);
    placeholder::render(card, 1280, 720, "");
    EXPECT_EQ(got->bytes, card);
    // The program's name-only update: the card names the phone.
    writer().write_idle("Pixel 8");
    got = camera.pull();
    ASSERT_TRUE(got);
    placeholder::render(card, 1280, 720, "Pixel 8");
    EXPECT_EQ(got->bytes, card);
}

TEST_F(Library, BottomUpAndPlainBuffersAreFilled) {
    // This camera exists only so that writer() finds a mapping to open. It is closed before the
    // loop opens its own.
    auto first = open(1);
    auto w = writer();
    first.close();
    // Rows differ so an upside-down copy shows.
    auto px = solid(1280, 720, 0, 0, 0);
    // Only the top row is green and the rest is black. The picture has the size of the type, so no
    // scaling blurs it and the bytes can be compared exactly.
    for (std::size_t x = 0; x < 1280; ++x) px[x * 4 + 1] = 200;
    w.write_frame("", 1280, 720, 1, px, false);
    for (auto layout : {BufferLayout::BottomUp, BufferLayout::Plain}) {
        auto camera = open(1);
        // The default allocator can be replaced only while the source is stopped, so the order is
        // stop, set, start.
        ASSERT_EQ(camera.source->Stop(), S_OK);
        Ptr<IMFVideoSampleAllocatorEx> allocator;
        ASSERT_EQ(create_sample_allocator(layout, allocator.put()), S_OK);
        Ptr<IMFSampleAllocatorControl> control;
        ASSERT_EQ(camera.source->QueryInterface(&IMFSampleAllocatorControl::iid, control.put_void()), S_OK);
        ASSERT_EQ(control->SetDefaultAllocator(0, allocator.get()), S_OK);
        Ptr<IMFPresentationDescriptor> pd;
        ASSERT_EQ(camera.source->CreatePresentationDescriptor(pd.put()), S_OK);
        ASSERT_EQ(camera.source->Start(pd.get(), nullptr, nullptr), S_OK);
        Ptr<IMFMediaEvent> e;
        // Stopping and starting leave events on the stream's queue. They are drained so that the
        // pull begins with an empty one.
        while (succeeded(camera.stream->GetEvent(event_flag_no_wait, e.put()))) {
        }
        auto got = camera.pull();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->bytes, px) << static_cast<int>(layout);
    }
}

TEST_F(Library, SharedTextureIsPreferredAndABadDescriptorIsReported) {
    auto camera = open(0);  // NV12 1280 x 720
    auto gpu = shm::open_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(gpu);
    const std::uint64_t session = shm::new_session_id();
    // The name is made from process, session and slot, and the descriptor below must repeat the
    // same three values for the reader to find this texture.
    auto tex = texture::SharedTexture::create(shm::texture_name(77, session, 1), 1280, 736);
    ASSERT_TRUE(tex);
    // The key tells whose turn it is: the writer acquires a new texture with 0 and releases it
    // with 1, the key under which the reader acquires it.
    ASSERT_EQ(tex->acquire(0), S_OK);
    std::memset(tex->bytes(), 180, 1280 * 736);
    std::memset(tex->bytes() + 1280 * 736, 100, 1280 * 368);
    ASSERT_EQ(tex->release(1), S_OK);
    shm::GpuFrameDescriptor d;
    d.pid = 77;
    d.slot = 1;
    d.session = session;
    d.texture_width = 1280;
    d.texture_height = 736;
    d.visible_width = 1280;
    d.visible_height = 720;
    d.frame_number = 1;
    d.adapter_luid = texture::adapter_luid;
    shm::publish_descriptor(gpu->data(), d);
    auto got = camera.pull();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->bytes[0], 180);
    EXPECT_EQ(got->bytes[1280 * 719 + 5], 180);
    // The chroma starts at row 736 in the texture but at row 720 in the sample. A reader that
    // copied straight on from the visible rows would deliver 180 here, from the hidden luma rows.
    EXPECT_EQ(got->bytes[1280 * 720 + 7], 100);
    EXPECT_EQ(shm::read_reader_error(gpu->data()), 0);

    // Slots run from 0 to 2, so 3 makes the descriptor invalid while the texture itself stays
    // intact. The library reports the error in the mapping and still delivers a sample.
    d.slot = 3;
    shm::publish_descriptor(gpu->data(), d);
    got = camera.pull();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(shm::read_reader_error(gpu->data()), E_INVALIDARG);
    std::vector<std::uint8_t> card(1280 * 720 * 4), card_nv12(1280 * 720 * 3 / 2);
    placeholder::render(card, 1280, 720, "");
    shm::to_nv12(card, 1280, 720, card_nv12);
    EXPECT_EQ(got->bytes, card_nv12) << "after the failure the frame mapping (here the card) is used";
}

// The reader program: its Y4M stream is what ffprobe expects, at the size asked, and holds the picture.
TEST_F(Library, ReaderWritesAY4mStreamOfThePicture) {
    auto reader_lib = shm::attach(shm::frame_mapping_global);  // stands for a library that stays loaded
    ASSERT_TRUE(reader_lib);
    auto w = writer();
    w.write_frame("", 1920, 1080, 1, solid(1920, 1080, 0, 255, 0), false);
    const std::string y4m = "/tmp/" + m_namespace + "y4m";
    const std::string command = "'" + std::string(VCAM_READER) + "' --size 1920x1080 --frames 3 --out " + y4m;
    // The reader is a separate process. It inherits the environment variable that the fixture set,
    // and so opens the same shared names as this test.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::FILE* probe = ::popen(("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=width,height,nb_read_frames -of csv=p=0 " + y4m).c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, probe) != nullptr;
    // The pipe is closed before the check on read can leave the test, so ffprobe is reaped and its
    // exit code checked either way.
    EXPECT_EQ(::pclose(probe), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "1920,1080,3\n");
    std::ifstream in(y4m, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("YUV4MPEG2 W1920 H1080 F30:1", 0), 0u) << header;
    std::string frame;
    // Reading up to the line break leaves the stream at the first byte of the luma plane.
    std::getline(in, frame);
    EXPECT_EQ(frame, "FRAME");
    std::vector<char> planes(1920 * 1080 * 3 / 2);
    in.read(planes.data(), static_cast<std::streamsize>(planes.size()));
    // Y4M keeps Cb and Cr in separate planes, each a quarter of the luma's size, unlike NV12.
    // Green in limited-range BT.709 works out near 172.6, 41.7 and 26.3, and the integer
    // conversion yields 172, 41 and 26.
    EXPECT_EQ(static_cast<unsigned char>(planes[500]), 172);
    EXPECT_EQ(static_cast<unsigned char>(planes[1920 * 1080 + 10]), 41);
    EXPECT_EQ(static_cast<unsigned char>(planes[1920 * 1080 + 1920 * 1080 / 4 + 10]), 26);
    std::remove(y4m.c_str());
}

}  // namespace
}  // namespace vellumtide::vcam
