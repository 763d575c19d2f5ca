/*
 * Declares, without implementing, the COM-style interfaces through which a frame server activates,
 * starts and reads a camera source. Control runs from IMFActivate to a media source, whose
 * presentation descriptor lists streams and their media types; after Start, answers come back as
 * queued events rather than return values, with pictures arriving as samples inside events. Types,
 * samples and descriptors are themselves attribute stores keyed by GUID. Both sides compile these
 * declarations into their own binaries, and std::string and PropVariant cross between them, so a
 * change in method order, signatures or PropVariant's fields needs both sides rebuilt together
 * with a matching standard library.
 */
#pragma once
// Our own small media-source layer: attribute stores, media types, events and their queue, samples, buffers
// and the sample allocator, stream and presentation descriptors, sensor profiles, and the source, stream and
// activation interfaces a frame server drives. The library and its host each link the layer's objects
// (vellumtide_vcam_mf); they meet only through these interfaces.

#include "vellumtide/vcam/com.hpp"

#include <cstdint>
#include <string>

namespace vellumtide::vcam::mf {

using com::Guid;
using com::guid;
using com::IUnknown;

// The numbers are the platform's own variant tags (VT_EMPTY, VT_UI4, VT_UI8, VT_CLSID, VT_LPWSTR,
// VT_UNKNOWN), so they must not be renumbered. String keeps the wide-string tag although the text
// here is a std::string.
enum class VarType : std::uint16_t { Empty = 0, UInt32 = 19, UInt64 = 21, Guid = 72, String = 31, Unknown = 13 };

/// A tagged value; holds a reference when it carries an object.
class PropVariant {
public:
    PropVariant() = default;
    ~PropVariant() { clear(); }
    // The default member initializers run before the body, so the assignment starts from an Empty
    // value with a null object pointer, never from indeterminate fields. Declaring the copy
    // operations also suppresses the implicit moves: std::move on a PropVariant makes a copy.
    PropVariant(const PropVariant& o) { *this = o; }
    PropVariant& operator=(const PropVariant& o);
    static PropVariant of_u32(std::uint32_t v);
    static PropVariant of_u64(std::uint64_t v);
    static PropVariant of_guid(const Guid& v);
    static PropVariant of_string(std::string v);
    static PropVariant of_unknown(IUnknown* v);
    void clear();
    // Tells which of the fields below holds the value. They are separate members, not a union, so
    // writing one neither clears the others nor updates this tag; code that fills a field by hand
    // has to set both.
    VarType type = VarType::Empty;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    Guid guid_value{};
    std::string text;
    // A raw pointer, so assigning to it directly adjusts no reference count, while the destructor
    // still runs clear() on whatever is here.
    IUnknown* unknown = nullptr;
    friend bool operator==(const PropVariant& a, const PropVariant& b);
};

struct IMFAttributes : IUnknown {
    // Each interface redeclares iid to hide the one it inherits. Without its own line a derived
    // interface would still compile, but Derived::iid would silently name the base.
    static constexpr Guid iid = guid("2CD2D921-C447-44A7-A13C-4ADABFC247E3");
    virtual HRESULT GetItem(const Guid& key, PropVariant* value) = 0;
    virtual HRESULT GetUINT32(const Guid& key, std::uint32_t* value) = 0;
    virtual HRESULT GetUINT64(const Guid& key, std::uint64_t* value) = 0;
    virtual HRESULT GetGUID(const Guid& key, Guid* value) = 0;
    virtual HRESULT GetString(const Guid& key, std::string* value) = 0;
    // The result is untyped: the caller must pass the address of a pointer to exactly the
    // interface that iid names, since the compiler cannot check the match. The parameter also
    // hides the interface's static iid in this declaration.
    virtual HRESULT GetUnknown(const Guid& key, const Guid* iid, void** out) = 0;
    virtual HRESULT SetItem(const Guid& key, const PropVariant& value) = 0;
    virtual HRESULT DeleteItem(const Guid& key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(const Guid& key, std::uint32_t value) = 0;
    virtual HRESULT SetUINT64(const Guid& key, std::uint64_t value) = 0;
    virtual HRESULT SetGUID(const Guid& key, const Guid& value) = 0;
    virtual HRESULT SetString(const Guid& key, const std::string& value) = 0;
    virtual HRESULT SetUnknown(const Guid& key, IUnknown* value) = 0;
    virtual HRESULT GetCount(std::uint32_t* count) = 0;
    // Walks the store by position together with GetCount: for a count of 3 the indices are 0, 1
    // and 2. Positions are not identities, so look an item up by key if the store may have changed
    // in between.
    virtual HRESULT GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) = 0;
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;

protected:
    // Protected and non-virtual, here and in the interfaces below: deleting through an interface
    // pointer does not compile, so an object's life ends only through its reference count.
    ~IMFAttributes() = default;
};

// Adds no methods; the separate id is what lets a query tell a media type from a plain attribute
// store. The format itself lives in the MF_MT_ keys.
struct IMFMediaType : IMFAttributes {
    static constexpr Guid iid = guid("44AE0FA8-EA31-4109-8D2E-4CAE4997C555");

protected:
    ~IMFMediaType() = default;
};

struct IMFMediaEvent : IUnknown {
    static constexpr Guid iid = guid("DF598932-F10C-4E39-BBA2-C308F101DAA3");
    virtual HRESULT GetType(std::uint32_t* type) = 0;
    virtual HRESULT GetExtendedType(Guid* type) = 0;
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetValue(PropVariant* value) = 0;

protected:
    ~IMFMediaEvent() = default;
};

inline constexpr std::uint32_t event_flag_no_wait = 1;

struct IMFMediaEventQueue : IUnknown {
    static constexpr Guid iid = guid("36F846FC-2256-48B6-B58E-E2B638316581");
    /// Waits for an event unless `flags` has event_flag_no_wait; MF_E_SHUTDOWN once shut down, also to a waiter.
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEventParamVar(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) = 0;
    // Takes the event's value as a bare object, sparing the caller from wrapping it in a
    // PropVariant; a sample or a new stream is sent this way.
    virtual HRESULT QueueEventParamUnk(std::uint32_t type, const Guid& extended, HRESULT status, IUnknown* value) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() = default;
};

struct IMFMediaEventGenerator : IUnknown {
    static constexpr Guid iid = guid("2CD0BD52-BCD5-4B89-B62C-EADC0C031E7D");
    // Has the same signature as the queue's GetEvent, and QueueEvent matches QueueEventParamVar,
    // so a source or stream can hold a queue and forward both calls. A forwarded GetEvent may
    // block, so a lock that the queueing side needs must not be held across it.
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(std::uint32_t type, const Guid& extended, HRESULT status, const PropVariant* value) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

struct IMFMediaBuffer : IUnknown {
    static constexpr Guid iid = guid("045FA593-8799-42B8-BC8D-8968C6453507");
    // Mind the order of the two lengths: capacity first, then the bytes in use. The pointer is
    // good only until the matching Unlock, and a writer reports what it filled through
    // SetCurrentLength.
    virtual HRESULT Lock(std::uint8_t** data, std::uint32_t* max_length, std::uint32_t* current_length) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(std::uint32_t* length) = 0;
    virtual HRESULT SetCurrentLength(std::uint32_t length) = 0;
    virtual HRESULT GetMaxLength(std::uint32_t* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

inline constexpr std::uint32_t lock_flags_write = 2;

struct IMF2DBuffer2 : IUnknown {
    static constexpr Guid iid = guid("33AE5EA6-4316-436F-8DDD-D73D22F829EC");
    // Row y starts at scan_line0 + y * pitch, and pitch may be negative. With 4 rows and a pitch
    // of -1024, scan_line0 is buffer_start + 3072 and row 3 is buffer_start itself. Do the product
    // in a signed pointer-sized type: an unsigned 32-bit y times a negative pitch wraps to a huge
    // positive offset.
    virtual HRESULT Lock2DSize(std::uint32_t flags, std::uint8_t** scan_line0, std::int32_t* pitch,
                               std::uint8_t** buffer_start, std::uint32_t* buffer_length) = 0;
    virtual HRESULT Unlock2D() = 0;

protected:
    ~IMF2DBuffer2() = default;
};

struct IMFSample : IMFAttributes {
    static constexpr Guid iid = guid("C40A00F2-B93A-4D80-AE8C-5A1C634F58E4");
    virtual HRESULT GetBufferCount(std::uint32_t* count) = 0;
    virtual HRESULT GetBufferByIndex(std::uint32_t index, IMFMediaBuffer** buffer) = 0;
    // Sample times and durations are in 100-nanosecond units, the unit of MFGetSystemTime.
    virtual HRESULT SetSampleTime(std::int64_t time) = 0;
    virtual HRESULT GetSampleTime(std::int64_t* time) = 0;
    // At 30 frames a second this is 10,000,000 / 30 = 333,333 units; the division drops a third of
    // a unit, so adding durations up drifts from the true time.
    virtual HRESULT SetSampleDuration(std::int64_t duration) = 0;
    virtual HRESULT GetSampleDuration(std::int64_t* duration) = 0;

protected:
    ~IMFSample() = default;
};

struct IMFVideoSampleAllocator : IUnknown {
    static constexpr Guid iid = guid("86CBC910-E533-4751-8E3B-F19B5B806A03");
    virtual HRESULT SetDirectXManager(IUnknown* manager) = 0;
    virtual HRESULT UninitializeSampleAllocator() = 0;
    virtual HRESULT InitializeSampleAllocator(std::uint32_t samples, IMFMediaType* type) = 0;
    /// Fails with MF_E_SAMPLEALLOCATOR_EMPTY while every sample is out.
    virtual HRESULT AllocateSample(IMFSample** sample) = 0;

protected:
    ~IMFVideoSampleAllocator() = default;
};

struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
    static constexpr Guid iid = guid("545B3A48-3283-4F62-866F-A62D8F598F9F");
    // Separates the samples made up front from the ceiling the pool may grow to, where the base
    // call takes one number. A sample returns to the pool when its last reference goes, so a
    // consumer that keeps samples can exhaust the maximum.
    virtual HRESULT InitializeSampleAllocatorEx(std::uint32_t initial, std::uint32_t maximum, IMFAttributes* attributes,
                                                IMFMediaType* type) = 0;

protected:
    ~IMFVideoSampleAllocatorEx() = default;
};

struct IMFMediaTypeHandler : IUnknown {
    static constexpr Guid iid = guid("E93DCF6C-4B07-4E1E-8123-AA16ED6EADF5");
    virtual HRESULT GetMediaTypeCount(std::uint32_t* count) = 0;
    virtual HRESULT GetMediaTypeByIndex(std::uint32_t index, IMFMediaType** type) = 0;
    virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
    virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;

protected:
    ~IMFMediaTypeHandler() = default;
};

struct IMFStreamDescriptor : IMFAttributes {
    static constexpr Guid iid = guid("56C03D9C-9DBB-45F5-AB4B-D80F47C05938");
    virtual HRESULT GetStreamIdentifier(std::uint32_t* id) = 0;
    virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

protected:
    ~IMFStreamDescriptor() = default;
};

struct IMFPresentationDescriptor : IMFAttributes {
    static constexpr Guid iid = guid("03CB2711-24D7-4DB6-A17F-F3A7A479A536");
    virtual HRESULT GetStreamDescriptorCount(std::uint32_t* count) = 0;
    // The index is a position in the descriptor, not the stream identifier that
    // GetStreamIdentifier returns; the two can differ. SelectStream and DeselectStream take the
    // same position.
    virtual HRESULT GetStreamDescriptorByIndex(std::uint32_t index, bool* selected, IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT SelectStream(std::uint32_t index) = 0;
    virtual HRESULT DeselectStream(std::uint32_t index) = 0;
    virtual HRESULT Clone(IMFPresentationDescriptor** copy) = 0;

protected:
    ~IMFPresentationDescriptor() = default;
};

struct IMFSensorProfile : IUnknown {
    static constexpr Guid iid = guid("22F765D1-8DAB-4107-846D-56BAF72215E7");
    virtual HRESULT AddProfileFilter(std::uint32_t stream, const std::string& filter) = 0;
    virtual HRESULT GetProfileFilter(std::uint32_t stream, std::string* filter) = 0;
    virtual HRESULT GetProfileId(Guid* type, std::uint32_t* index) = 0;

protected:
    ~IMFSensorProfile() = default;
};

struct IMFSensorProfileCollection : IUnknown {
    static constexpr Guid iid = guid("C95EA55B-0187-48BE-9353-8D2507662351");
    virtual HRESULT GetProfileCount(std::uint32_t* count) = 0;
    virtual HRESULT GetProfile(std::uint32_t index, IMFSensorProfile** profile) = 0;
    virtual HRESULT AddProfile(IMFSensorProfile* profile) = 0;

protected:
    ~IMFSensorProfileCollection() = default;
};

struct IMFActivate : IMFAttributes {
    static constexpr Guid iid = guid("7FEE9E9A-4A89-47A6-899C-B6A53A70FB67");
    // Creation is deferred to this call, so attributes set on the activation object beforehand can
    // be read by the object it makes.
    virtual HRESULT ActivateObject(const Guid* iid, void** out) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;

protected:
    ~IMFActivate() = default;
};

struct IMFMediaSource : IMFMediaEventGenerator {
    static constexpr Guid iid = guid("279A808D-AEC7-40C8-9C6B-A6B492C78A66");
    virtual HRESULT GetCharacteristics(std::uint32_t* characteristics) = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
    // Returning success does not mean that pictures flow: the outcome is reported through events
    // such as MESourceStarted. The descriptor's selected flags say which streams to run.
    virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const Guid* time_format, const PropVariant* start) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
    static constexpr Guid iid = guid("3C9B2EB9-86D5-4514-A394-F56664F9F0D8");
    virtual HRESULT GetSourceAttributes(IMFAttributes** attributes) = 0;
    // Here stream is the stream's identifier, not its position in the presentation descriptor.
    virtual HRESULT GetStreamAttributes(std::uint32_t stream, IMFAttributes** attributes) = 0;
    virtual HRESULT SetD3DManager(IUnknown* manager) = 0;

protected:
    ~IMFMediaSourceEx() = default;
};

// Derives from IUnknown separately from the source interfaces. A class implementing both has more
// than one IUnknown base, so a plain cast to IUnknown is ambiguous, and QueryInterface must return
// one fixed pointer for it to keep COM identity.
struct IMFGetService : IUnknown {
    static constexpr Guid iid = guid("FA993888-4383-415A-A930-DD472A8CF6F7");
    virtual HRESULT GetService(const Guid* service, const Guid* iid, void** out) = 0;

protected:
    ~IMFGetService() = default;
};

struct IKsControl : IUnknown {
    static constexpr Guid iid = guid("28F54685-06FD-11D2-B27A-00A0C9223196");
    // The request and its data are raw blocks whose sizes come in separately, so an implementation
    // must check both lengths before reading or writing. The platform's answer for an unsupported
    // property set is ERROR_SET_NOT_FOUND: 1170 is 0x492, giving 0x80070492.
    virtual HRESULT KsProperty(void* property, std::uint32_t length, void* data, std::uint32_t data_length,
                               std::uint32_t* returned) = 0;
    virtual HRESULT KsMethod(void* method, std::uint32_t length, void* data, std::uint32_t data_length,
                             std::uint32_t* returned) = 0;
    virtual HRESULT KsEvent(void* event, std::uint32_t length, void* data, std::uint32_t data_length,
                            std::uint32_t* returned) = 0;

protected:
    ~IKsControl() = default;
};

struct IMFSampleAllocatorControl : IUnknown {
    static constexpr Guid iid = guid("DA62B958-3A38-4A97-BD27-149C640C0771");
    virtual HRESULT SetDefaultAllocator(std::uint32_t stream, IUnknown* allocator) = 0;
    virtual HRESULT GetAllocatorUsage(std::uint32_t stream, std::uint32_t* input_stream, std::int32_t* usage) = 0;

protected:
    ~IMFSampleAllocatorControl() = default;
};

struct IMFMediaStream : IMFMediaEventGenerator {
    static constexpr Guid iid = guid("D182108F-4EC6-443F-AA42-A71106EC825F");
    virtual HRESULT GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
    // The sample arrives later in an MEMediaSample event, not from this call. A non-null token
    // must be attached to that sample under MFSampleExtension_Token, because the caller uses it to
    // match answers to requests.
    virtual HRESULT RequestSample(IUnknown* token) = 0;

protected:
    ~IMFMediaStream() = default;
};

struct IMFMediaStream2 : IMFMediaStream {
    static constexpr Guid iid = guid("C5BC37D6-75C7-46A1-A132-81B5F723C20F");
    virtual HRESULT SetStreamState(std::uint32_t state) = 0;
    virtual HRESULT GetStreamState(std::uint32_t* state) = 0;

protected:
    ~IMFMediaStream2() = default;
};

// Event types.
inline constexpr std::uint32_t MESourceStarted = 201;
inline constexpr std::uint32_t MEStreamStarted = 202;
// Announces a stream on its first start, with the stream object as the value; a later start of the
// same stream is announced with MEUpdatedStream instead.
inline constexpr std::uint32_t MENewStream = 205;
inline constexpr std::uint32_t MEUpdatedStream = 206;
inline constexpr std::uint32_t MESourceStopped = 207;
inline constexpr std::uint32_t MEStreamStopped = 208;
inline constexpr std::uint32_t MEStreamPaused = 210;
inline constexpr std::uint32_t MEMediaSample = 213;

// Attribute keys and values.
inline constexpr Guid MF_MT_MAJOR_TYPE = guid("48EBA18E-F8C9-4687-BF11-0A74C9F96A8F");
inline constexpr Guid MFMediaType_Video = guid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr Guid MF_MT_SUBTYPE = guid("F7E34C9A-42E8-4714-B74B-CB29D72C35E5");
// The first group is the four-character code read as a little-endian word: bytes 4E 56 31 32 spell
// NV12. The remaining groups are the common tail of media subtypes built from such codes.
inline constexpr Guid MFVideoFormat_NV12 = guid("3231564E-0000-0010-8000-00AA00389B71");
inline constexpr Guid MFVideoFormat_RGB32 = guid("00000016-0000-0010-8000-00AA00389B71");
inline constexpr Guid MF_MT_INTERLACE_MODE = guid("E2724BB8-E676-4806-B4B2-A8D6EFB44CCD");
inline constexpr Guid MF_MT_ALL_SAMPLES_INDEPENDENT = guid("C9173739-5E56-461C-B713-46FB995CB95F");
// One 64-bit value with the width in the high half and the height in the low half: 1280 x 720 is
// 0x00000500000002D0. Swapping the halves still gives a valid-looking value, for a portrait
// picture.
inline constexpr Guid MF_MT_FRAME_SIZE = guid("1652C33D-D6B2-4012-B834-72030849A37D");
// Packed the same way, numerator high and denominator low: 30/1 is 0x0000001E00000001. The pixel
// aspect ratio below follows this pattern too.
inline constexpr Guid MF_MT_FRAME_RATE = guid("C459A2E8-3D2C-4E44-B132-FEE5156C7BB0");
inline constexpr Guid MF_MT_PIXEL_ASPECT_RATIO = guid("C6376A1E-8D0A-4027-BE45-6D9A0AD39BB6");
inline constexpr Guid MF_MT_VIDEO_NOMINAL_RANGE = guid("C21B8EE5-B956-4071-8DAF-325EDF5CAB11");
inline constexpr Guid MF_MT_YUV_MATRIX = guid("3E23D450-2C75-4D25-A00E-B91670D12327");
// Bits per second in a 32-bit attribute. NV12 takes 12 bits a pixel, so 1280 x 720 at 30 is
// 331,776,000, but 3840 x 2160 at 60 would be 5,971,968,000, which does not fit; compute in 64
// bits first.
inline constexpr Guid MF_MT_AVG_BITRATE = guid("20332624-FB0D-4D9E-BD0D-CBF6786C102E");
inline constexpr Guid MF_DEVICESTREAM_STREAM_CATEGORY = guid("2939E7B8-A62E-4579-B674-D4073DFABBBA");
inline constexpr Guid PINNAME_VIDEO_CAPTURE = guid("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr Guid MF_DEVICESTREAM_STREAM_ID = guid("11BD5120-D124-446B-88E6-17060257FFF9");
inline constexpr Guid MF_DEVICESTREAM_FRAMESERVER_SHARED = guid("1CB378E9-B279-41D4-AF97-34A243E68320");
inline constexpr Guid MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = guid("17145FD1-1B2B-423C-8001-2B6833ED3588");
inline constexpr Guid MF_DEVICEMFT_SENSORPROFILE_COLLECTION = guid("36EBDC44-B12C-441B-89F4-08B2F41A9CFC");
inline constexpr Guid KSCAMERAPROFILE_Legacy = guid("B4894D81-62B7-4EEC-8740-80658C4A9D3E");
inline constexpr Guid MFSampleExtension_CleanPoint = guid("9CDF01D8-A0F0-43BA-B077-EAA06CBD728A");
inline constexpr Guid MFSampleExtension_Token = guid("8294DA66-F328-4805-B551-00DEB4C57A61");
inline constexpr Guid MF_SA_D3D11_BINDFLAGS = guid("EACF97AD-065C-4408-BEE3-FDCBFD128BE2");

// The platform calls, done by this layer.
HRESULT MFStartup(std::uint32_t version, std::uint32_t flags);
HRESULT MFCreateAttributes(IMFAttributes** out, std::uint32_t initial_size);
HRESULT MFCreateMediaType(IMFMediaType** out);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** out);
HRESULT MFCreateStreamDescriptor(std::uint32_t id, std::uint32_t count, IMFMediaType** types, IMFStreamDescriptor** out);
HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** streams, IMFPresentationDescriptor** out);
HRESULT MFCreateVideoSampleAllocatorEx(const Guid* iid, void** out);
/// There is no Direct3D here: always E_NOTIMPL, so callers take their system-memory path.
HRESULT MFCreateDXGIDeviceManager(std::uint32_t* reset_token, IUnknown** out);
HRESULT MFCreateSensorProfile(const Guid& type, std::uint32_t index, const char* constraints, IMFSensorProfile** out);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out);
/// 100-nanosecond units of a monotonic clock.
std::int64_t MFGetSystemTime();

/// How the layer's own allocator lays out its buffers: rows a padded pitch apart top-down (what the
/// platform's allocator gives), rows bottom-up (negative pitch), or a plain buffer without a 2D view.
enum class BufferLayout { Pitched, BottomUp, Plain };
// Code that fills samples has to cope with each layout: use IMF2DBuffer2 with its signed pitch
// where the buffer offers it, and fall back to IMFMediaBuffer for Plain. Treating a pitched buffer
// as tightly packed skews every row after the first.
HRESULT create_sample_allocator(BufferLayout layout, IMFVideoSampleAllocatorEx** out);

}  // namespace vellumtide::vcam::mf
