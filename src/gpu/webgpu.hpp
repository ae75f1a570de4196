/*
 * Declares, with C linkage, the WebGPU handles, enums, flag bits, structs and functions the
 * program links against, with values and layouts that must match the library exactly. Each handle
 * is a pointer to its own incomplete struct, so a sampler cannot be passed where a texture is
 * wanted. Descriptors are meant to start from `{}` and be filled field by field; most enums that
 * list a 0 member name it Undefined or BindingNotUsed, so unset fields take defaults. The wgpu
 * namespace turns string views to and from C++ strings and gives each handle a unique_ptr that
 * calls its release.
 */
#pragma once
// Our declarations of the WebGPU C API subset we call, as implemented by the Dawn build we ship
// (libwebgpu_wrapper.so from bun-webgpu-linux-x64 0.1.7). That library ships no header, so these are
// facts about that binary: enum values, struct layouts and signatures, each layout we pass pinned by
// tests/gpu/webgpu_layout_test.cpp. Nothing else in the project declares a wgpu* function.
//
// Only the members we use are named in enums; structs are complete, since Dawn reads every field.
// Below the declarations: owning handles (unique_ptr with the matching release) and small helpers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

extern "C" {

using WGPUBool = uint32_t;
using WGPUFlags = uint64_t;

// Distinct incomplete structs make handles non-convertible and non-dereferenceable; the macro is
// undefined again after use.
#define AURALITH_WGPU_HANDLE(Name) \
    struct Name##Impl;               \
    using Name = Name##Impl*;
AURALITH_WGPU_HANDLE(WGPUAdapter)
AURALITH_WGPU_HANDLE(WGPUBindGroup)
AURALITH_WGPU_HANDLE(WGPUBindGroupLayout)
AURALITH_WGPU_HANDLE(WGPUBuffer)
AURALITH_WGPU_HANDLE(WGPUCommandBuffer)
AURALITH_WGPU_HANDLE(WGPUCommandEncoder)
AURALITH_WGPU_HANDLE(WGPUComputePassEncoder)
AURALITH_WGPU_HANDLE(WGPUComputePipeline)
AURALITH_WGPU_HANDLE(WGPUDevice)
AURALITH_WGPU_HANDLE(WGPUInstance)
AURALITH_WGPU_HANDLE(WGPUPipelineLayout)
AURALITH_WGPU_HANDLE(WGPUQuerySet)
AURALITH_WGPU_HANDLE(WGPUQueue)
AURALITH_WGPU_HANDLE(WGPURenderPassEncoder)
AURALITH_WGPU_HANDLE(WGPURenderPipeline)
AURALITH_WGPU_HANDLE(WGPUSampler)
AURALITH_WGPU_HANDLE(WGPUShaderModule)
AURALITH_WGPU_HANDLE(WGPUSurface)
AURALITH_WGPU_HANDLE(WGPUTexture)
AURALITH_WGPU_HANDLE(WGPUTextureView)
#undef AURALITH_WGPU_HANDLE

inline constexpr uint32_t WGPU_LIMIT_U32_UNDEFINED = 0xFFFFFFFFu;
// A 64-bit limit field holding this value asks for no particular value for that limit.
inline constexpr uint64_t WGPU_LIMIT_U64_UNDEFINED = 0xFFFFFFFFFFFFFFFFull;
// In bind-group entries and buffer calls: all of the buffer past the offset.
inline constexpr uint64_t WGPU_WHOLE_SIZE = 0xFFFFFFFFFFFFFFFFull;
// In mapping calls: the rest of the buffer from the offset.
inline constexpr size_t WGPU_WHOLE_MAP_SIZE = SIZE_MAX;
// A WGPUStringView whose length is WGPU_STRLEN is null-terminated; wgpu::to_string handles that
// case.
inline constexpr size_t WGPU_STRLEN = SIZE_MAX;
// Colour attachments of 2-D views must use this, as color_attachment does.
inline constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = 0xFFFFFFFFu;
// In a view descriptor, undefined mip and layer counts take every level or layer from the base on.
inline constexpr uint32_t WGPU_MIP_LEVEL_COUNT_UNDEFINED = 0xFFFFFFFFu;
inline constexpr uint32_t WGPU_ARRAY_LAYER_COUNT_UNDEFINED = 0xFFFFFFFFu;
inline constexpr uint32_t WGPU_COPY_STRIDE_UNDEFINED = 0xFFFFFFFFu;

// ---- enums (32-bit on this ABI) ----
enum WGPUSType : uint32_t {
    // sType tells the library which struct a chain pointer leads to, so each chained struct must
    // carry its own value here.
    WGPUSType_ShaderSourceWGSL = 0x00000002,
    WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
    // Tags WGPUCompatibilityModeLimits when it is chained onto WGPULimits.
    WGPUSType_CompatibilityModeLimits = 0x00020000,
};
enum WGPUAdapterType : uint32_t {
    WGPUAdapterType_DiscreteGPU = 1,
    WGPUAdapterType_IntegratedGPU = 2,
    WGPUAdapterType_CPU = 3,
    WGPUAdapterType_Unknown = 4,
};
// The values are the library's own numbering; a wrong value would ask for another backend with no
// compile error.
enum WGPUBackendType : uint32_t {
    WGPUBackendType_Undefined = 0,
    WGPUBackendType_Null = 1,
    WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3,
    WGPUBackendType_D3D12 = 4,
    WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6,
    WGPUBackendType_OpenGL = 7,
    WGPUBackendType_OpenGLES = 8,
};
// Core asks for the full WebGPU feature set; Compatibility admits restricted adapters, whose extra
// limits come through WGPUCompatibilityModeLimits.
enum WGPUFeatureLevel : uint32_t {
    WGPUFeatureLevel_Undefined = 0,
    WGPUFeatureLevel_Compatibility = 1,
    WGPUFeatureLevel_Core = 2,
};
enum WGPUPowerPreference : uint32_t {
    WGPUPowerPreference_Undefined = 0,
    WGPUPowerPreference_LowPower = 1,
    WGPUPowerPreference_HighPerformance = 2,
};
// WaitAnyOnly callbacks run only from a wait-any call; AllowProcessEvents ones also run from
// wgpuInstanceProcessEvents, which wait_until pumps; AllowSpontaneous ones may run on any thread
// at any time.
enum WGPUCallbackMode : uint32_t {
    WGPUCallbackMode_WaitAnyOnly = 1,
    WGPUCallbackMode_AllowProcessEvents = 2,
    WGPUCallbackMode_AllowSpontaneous = 3,
};
// Any status other than Success is a failure of that request; its reason comes as the callback's
// message.
enum WGPURequestAdapterStatus : uint32_t { WGPURequestAdapterStatus_Success = 1 };
enum WGPURequestDeviceStatus : uint32_t { WGPURequestDeviceStatus_Success = 1 };
enum WGPUMapAsyncStatus : uint32_t { WGPUMapAsyncStatus_Success = 1 };
enum WGPUQueueWorkDoneStatus : uint32_t { WGPUQueueWorkDoneStatus_Success = 1 };
enum WGPUPopErrorScopeStatus : uint32_t { WGPUPopErrorScopeStatus_Success = 1 };
enum WGPUStatus : uint32_t { WGPUStatus_Success = 1, WGPUStatus_Error = 2 };
// create_checked pushes Validation then Internal, so Internal is popped first; out-of-memory
// errors are caught by neither scope.
enum WGPUErrorFilter : uint32_t {
    WGPUErrorFilter_Validation = 1,
    WGPUErrorFilter_OutOfMemory = 2,
    WGPUErrorFilter_Internal = 3,
};
// NoError is what a popped scope reports when nothing inside it failed.
enum WGPUErrorType : uint32_t {
    WGPUErrorType_NoError = 1,
    WGPUErrorType_Validation = 2,
    WGPUErrorType_OutOfMemory = 3,
    WGPUErrorType_Internal = 4,
    WGPUErrorType_Unknown = 5,
};
// Destroyed follows an explicit wgpuDeviceDestroy; CallbackCancelled means the callback was
// dropped before the loss was delivered; FailedCreation means the device was never made.
enum WGPUDeviceLostReason : uint32_t {
    WGPUDeviceLostReason_Unknown = 1,
    WGPUDeviceLostReason_Destroyed = 2,
    WGPUDeviceLostReason_CallbackCancelled = 3,
    WGPUDeviceLostReason_FailedCreation = 4,
};
// A device has a feature only if its descriptor requests it, and request_device requests none.
enum WGPUFeatureName : uint32_t {
    WGPUFeatureName_TimestampQuery = 0x00000003,
    WGPUFeatureName_Float32Filterable = 0x0000000D,
};
// Values have gaps: each named format keeps the library's number, so a new member must be added
// with its exact value, never by position.
enum WGPUTextureFormat : uint32_t {
    WGPUTextureFormat_Undefined = 0x00,
    WGPUTextureFormat_R8Unorm = 0x01,
    WGPUTextureFormat_R32Float = 0x0C,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGB10A2Unorm = 0x1A,
    // RGBA16Float can be filtered on any device; filtering RGBA32Float needs the Float32Filterable
    // feature.
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
    // Compressed formats can be sampled but not used as render attachments.
    WGPUTextureFormat_BC1RGBAUnormSrgb = 0x2D,
    WGPUTextureFormat_BC7RGBAUnormSrgb = 0x39,
    WGPUTextureFormat_ETC2RGB8UnormSrgb = 0x3B,
    // ASTC formats run from 0x44 to 0x5F in Unorm/UnormSrgb pairs: odd values are sRGB.
    WGPUTextureFormat_ASTC4x4Unorm = 0x44,
    WGPUTextureFormat_ASTC4x4UnormSrgb = 0x45,
    WGPUTextureFormat_ASTC12x12UnormSrgb = 0x5F,
};
// make_texture sets the dimension explicitly; a `{}` descriptor would carry 0, which is not listed
// here.
enum WGPUTextureDimension : uint32_t { WGPUTextureDimension_2D = 2 };
enum WGPUTextureViewDimension : uint32_t {
    WGPUTextureViewDimension_Undefined = 0,
    WGPUTextureViewDimension_2D = 2,
};
// For colour textures Undefined and All both select the one colour aspect.
enum WGPUTextureAspect : uint32_t { WGPUTextureAspect_Undefined = 0, WGPUTextureAspect_All = 1 };
// BindingNotUsed at 0, like the sampler, buffer and storage-texture ones below, is what lets a
// zeroed layout entry bind only the member that was set.
enum WGPUTextureSampleType : uint32_t {
    WGPUTextureSampleType_BindingNotUsed = 0,
    WGPUTextureSampleType_Float = 2,
    WGPUTextureSampleType_UnfilterableFloat = 3,
};
enum WGPUSamplerBindingType : uint32_t {
    WGPUSamplerBindingType_BindingNotUsed = 0,
    WGPUSamplerBindingType_Filtering = 2,
    WGPUSamplerBindingType_NonFiltering = 3,
};
enum WGPUBufferBindingType : uint32_t {
    WGPUBufferBindingType_BindingNotUsed = 0,
    WGPUBufferBindingType_Uniform = 2,
    WGPUBufferBindingType_Storage = 3,
    WGPUBufferBindingType_ReadOnlyStorage = 4,
};
enum WGPUStorageTextureAccess : uint32_t {
    WGPUStorageTextureAccess_BindingNotUsed = 0,
    WGPUStorageTextureAccess_WriteOnly = 2,
};
// Neither this enum nor the two filter enums lists a 0 member, so sampler descriptors set every
// such field, as make_sampler does.
enum WGPUAddressMode : uint32_t { WGPUAddressMode_ClampToEdge = 1, WGPUAddressMode_Repeat = 2 };
enum WGPUFilterMode : uint32_t { WGPUFilterMode_Nearest = 1, WGPUFilterMode_Linear = 2 };
enum WGPUMipmapFilterMode : uint32_t {
    WGPUMipmapFilterMode_Nearest = 1,
    WGPUMipmapFilterMode_Linear = 2,
};
// Undefined leaves a sampler non-comparing.
enum WGPUCompareFunction : uint32_t { WGPUCompareFunction_Undefined = 0 };
enum WGPUPrimitiveTopology : uint32_t {
    WGPUPrimitiveTopology_PointList = 1,
    WGPUPrimitiveTopology_LineList = 2,
    WGPUPrimitiveTopology_LineStrip = 3,
    WGPUPrimitiveTopology_TriangleList = 4,
    WGPUPrimitiveTopology_TriangleStrip = 5,
};
// Undefined suits every list topology; strip topologies with indexed draws need Uint16 or Uint32.
enum WGPUIndexFormat : uint32_t {
    WGPUIndexFormat_Undefined = 0,
    WGPUIndexFormat_Uint16 = 1,
    WGPUIndexFormat_Uint32 = 2,
};
enum WGPUFrontFace : uint32_t { WGPUFrontFace_CCW = 1, WGPUFrontFace_CW = 2 };
enum WGPUCullMode : uint32_t { WGPUCullMode_None = 1, WGPUCullMode_Front = 2, WGPUCullMode_Back = 3 };
// Attribute formats must agree with the types of the matching WGSL vertex inputs.
enum WGPUVertexFormat : uint32_t {
    WGPUVertexFormat_Unorm8x4 = 0x09,
    WGPUVertexFormat_Float32 = 0x1C,
    WGPUVertexFormat_Float32x2 = 0x1D,
    WGPUVertexFormat_Float32x3 = 0x1E,
    WGPUVertexFormat_Float32x4 = 0x1F,
    WGPUVertexFormat_Uint32 = 0x20,
};
// Vertex advances an attribute once per vertex, Instance once per instance.
enum WGPUVertexStepMode : uint32_t {
    WGPUVertexStepMode_Undefined = 0,
    WGPUVertexStepMode_Vertex = 1,
    WGPUVertexStepMode_Instance = 2,
};
// Add sums the weighted source and destination; Max takes the larger of them and ignores the
// factors.
enum WGPUBlendOperation : uint32_t { WGPUBlendOperation_Add = 1, WGPUBlendOperation_Max = 5 };
enum WGPUBlendFactor : uint32_t {
    WGPUBlendFactor_Zero = 1,
    WGPUBlendFactor_One = 2,
    WGPUBlendFactor_SrcAlpha = 5,
    WGPUBlendFactor_OneMinusSrcAlpha = 6,
};
// Load keeps the attachment's contents, Clear fills it with clearValue first; after the pass,
// Store keeps the result and Discard leaves it undefined.
enum WGPULoadOp : uint32_t { WGPULoadOp_Load = 1, WGPULoadOp_Clear = 2 };
enum WGPUStoreOp : uint32_t { WGPUStoreOp_Store = 1, WGPUStoreOp_Discard = 2 };
// Unlike most enums here, 0 is False rather than Undefined, so a zeroed optional bool reads as an
// explicit false.
enum WGPUOptionalBool : uint32_t {
    WGPUOptionalBool_False = 0,
    WGPUOptionalBool_True = 1,
    WGPUOptionalBool_Undefined = 2,
};
// Fifo waits for vertical blank and is supported by every surface; Immediate may tear; Mailbox
// replaces a queued frame with the newest one.
enum WGPUPresentMode : uint32_t {
    WGPUPresentMode_Undefined = 0,
    WGPUPresentMode_Fifo = 1,
    WGPUPresentMode_FifoRelaxed = 2,
    WGPUPresentMode_Immediate = 3,
    WGPUPresentMode_Mailbox = 4,
};
// Auto lets the surface pick among the alpha modes it supports.
enum WGPUCompositeAlphaMode : uint32_t {
    WGPUCompositeAlphaMode_Auto = 0,
    WGPUCompositeAlphaMode_Opaque = 1,
    WGPUCompositeAlphaMode_Premultiplied = 2,
    WGPUCompositeAlphaMode_Unpremultiplied = 3,
    WGPUCompositeAlphaMode_Inherit = 4,
};
// Only the two success values come with a usable texture; Outdated means the surface must be
// configured again before drawing.
enum WGPUSurfaceGetCurrentTextureStatus : uint32_t {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 6,
};
// Timestamp query sets need the TimestampQuery feature on the device.
enum WGPUQueryType : uint32_t { WGPUQueryType_Occlusion = 1, WGPUQueryType_Timestamp = 2 };

// ---- flags (64-bit) ----
inline constexpr WGPUFlags WGPUBufferUsage_MapRead = 0x001;
// MapWrite may be combined only with CopySrc and MapRead only with CopyDst, so a readback buffer
// is MapRead | CopyDst = 0x009.
inline constexpr WGPUFlags WGPUBufferUsage_MapWrite = 0x002;
inline constexpr WGPUFlags WGPUBufferUsage_CopySrc = 0x004;
inline constexpr WGPUFlags WGPUBufferUsage_CopyDst = 0x008;
inline constexpr WGPUFlags WGPUBufferUsage_Index = 0x010;
inline constexpr WGPUFlags WGPUBufferUsage_Vertex = 0x020;
inline constexpr WGPUFlags WGPUBufferUsage_Uniform = 0x040;
inline constexpr WGPUFlags WGPUBufferUsage_Storage = 0x080;
inline constexpr WGPUFlags WGPUBufferUsage_Indirect = 0x100;
inline constexpr WGPUFlags WGPUBufferUsage_QueryResolve = 0x200;
// Texture bits reuse the low values of buffer bits; both are plain WGPUFlags, so the type system
// does not stop mixing the two sets.
inline constexpr WGPUFlags WGPUTextureUsage_CopySrc = 0x01;
inline constexpr WGPUFlags WGPUTextureUsage_CopyDst = 0x02;
inline constexpr WGPUFlags WGPUTextureUsage_TextureBinding = 0x04;
inline constexpr WGPUFlags WGPUTextureUsage_StorageBinding = 0x08;
// A texture drawn into and then sampled needs RenderAttachment | TextureBinding = 0x14.
inline constexpr WGPUFlags WGPUTextureUsage_RenderAttachment = 0x10;
// Visibility masks for layout entries: Vertex | Fragment = 0x3.
inline constexpr WGPUFlags WGPUShaderStage_Vertex = 0x1;
inline constexpr WGPUFlags WGPUShaderStage_Fragment = 0x2;
inline constexpr WGPUFlags WGPUShaderStage_Compute = 0x4;
// One bit per channel, four channels.
inline constexpr WGPUFlags WGPUColorWriteMask_All = 0xF;
inline constexpr WGPUFlags WGPUMapMode_Read = 0x1;
inline constexpr WGPUFlags WGPUMapMode_Write = 0x2;

// ---- structs ----
struct WGPUStringView {
    // Not null-terminated in general; a null data pointer means an empty or absent string.
    const char* data;
    size_t length;
};
struct WGPUChainedStruct {
    // Structs extend one another through this link; a struct embedding it as `chain` must keep it
    // first so that its address can be passed as the chain.
    WGPUChainedStruct* next;
    WGPUSType sType;
};
struct WGPUFuture {
    // Returned by asynchronous calls to identify the pending operation; the result itself arrives
    // through the callback.
    uint64_t id;
};
struct WGPUFutureWaitInfo {
    WGPUFuture future;
    WGPUBool completed;
};
// Doubles, unlike the float fields elsewhere; for unorm targets each channel runs from 0 to 1.
struct WGPUColor {
    double r, g, b, a;
};
struct WGPUExtent3D {
    // A 2-D texture has depthOrArrayLayers 1.
    uint32_t width, height, depthOrArrayLayers;
};
struct WGPUOrigin3D {
    uint32_t x, y, z;
};

using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus, WGPUAdapter, WGPUStringView,
                                                                                        void*, void*);
using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus, WGPUDevice, WGPUStringView, void*,
                                                                                      void*);
using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus, WGPUStringView, void*, void*);
// This build passes a message before the userdata (newer than the header of its source repository).
using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*);
using WGPUPopErrorScopeCallback = void (*)(WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView,
                                                                                      void*, void*);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView,
                                                                                void*, void*);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice*, WGPUErrorType, WGPUStringView, void*,
                                                                                          void*);

// The callback infos of the asynchronous calls share one shape.
#define AURALITH_WGPU_CALLBACK_INFO(Name, Callback) \
    struct Name {                                   \
        WGPUChainedStruct* nextInChain;             \
        WGPUCallbackMode mode;                      \
        Callback callback;                          \
        void* userdata1;                            \
        void* userdata2;                            \
    };
// mode decides which calls may run the callback; userdata1 and userdata2 come back unchanged as
// its last two arguments, so they can point at caller state, which must live until the callback
// has run.
AURALITH_WGPU_CALLBACK_INFO(WGPURequestAdapterCallbackInfo, WGPURequestAdapterCallback)
AURALITH_WGPU_CALLBACK_INFO(WGPURequestDeviceCallbackInfo, WGPURequestDeviceCallback)
AURALITH_WGPU_CALLBACK_INFO(WGPUBufferMapCallbackInfo, WGPUBufferMapCallback)
AURALITH_WGPU_CALLBACK_INFO(WGPUQueueWorkDoneCallbackInfo, WGPUQueueWorkDoneCallback)
AURALITH_WGPU_CALLBACK_INFO(WGPUPopErrorScopeCallbackInfo, WGPUPopErrorScopeCallback)
AURALITH_WGPU_CALLBACK_INFO(WGPUDeviceLostCallbackInfo, WGPUDeviceLostCallback)
#undef AURALITH_WGPU_CALLBACK_INFO
struct WGPUUncapturedErrorCallbackInfo {  // no mode: it may fire at any time
    // The callback gets a pointer to the device handle, the error type and message, and both
    // userdata pointers unchanged.
    WGPUChainedStruct* nextInChain;
    WGPUUncapturedErrorCallback callback;
    void* userdata1;
    void* userdata2;
};

// featureLevel, powerPreference and backendType all have 0 as Undefined, so a `{}` struct asks for
// any adapter; a null compatibleSurface sets no surface requirement; forceFallbackAdapter 1 asks
// for a software adapter.
struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    WGPUSurface compatibleSurface;
};

// The string views point into library memory until wgpuAdapterInfoFreeMembers is called on the
// struct; copy them with wgpu::to_string first.
struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain;
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    WGPUAdapterType adapterType;
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t subgroupMinSize;
    uint32_t subgroupMaxSize;
};

// features points into library memory freed by wgpuSupportedFeaturesFreeMembers.
struct WGPUSupportedFeatures {
    size_t featureCount;
    const WGPUFeatureName* features;
};

// This build ends the limits at maxImmediateSize (152 bytes); the per-stage storage limits of
// compatibility mode moved to the chained WGPUCompatibilityModeLimits.
struct WGPULimits {
    // Filled by the get-limits calls and passed as requiredLimits when opening a device;
    // nextInChain may lead to WGPUCompatibilityModeLimits.
    WGPUChainedStruct* nextInChain;
    uint32_t maxTextureDimension1D;
    uint32_t maxTextureDimension2D;
    uint32_t maxTextureDimension3D;
    uint32_t maxTextureArrayLayers;
    uint32_t maxBindGroups;
    uint32_t maxBindGroupsPlusVertexBuffers;
    uint32_t maxBindingsPerBindGroup;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    uint32_t maxSampledTexturesPerShaderStage;
    uint32_t maxSamplersPerShaderStage;
    uint32_t maxStorageBuffersPerShaderStage;
    uint32_t maxStorageTexturesPerShaderStage;
    uint32_t maxUniformBuffersPerShaderStage;
    uint64_t maxUniformBufferBindingSize;
    uint64_t maxStorageBufferBindingSize;
    uint32_t minUniformBufferOffsetAlignment;
    uint32_t minStorageBufferOffsetAlignment;
    uint32_t maxVertexBuffers;
    // Byte layout: fourteen uint32 fields after the pointer end at 64, the two binding sizes take
    // 64 to 80, three uint32 fields take 80 to 92, and 4 bytes of padding put maxBufferSize at 96;
    // the last field ends at 152.
    uint64_t maxBufferSize;
    uint32_t maxVertexAttributes;
    uint32_t maxVertexBufferArrayStride;
    uint32_t maxInterStageShaderVariables;
    uint32_t maxColorAttachments;
    uint32_t maxColorAttachmentBytesPerSample;
    uint32_t maxComputeWorkgroupStorageSize;
    uint32_t maxComputeInvocationsPerWorkgroup;
    uint32_t maxComputeWorkgroupSizeX;
    uint32_t maxComputeWorkgroupSizeY;
    uint32_t maxComputeWorkgroupSizeZ;
    uint32_t maxComputeWorkgroupsPerDimension;
    uint32_t maxImmediateSize;
};

// Chained onto WGPULimits with chain.sType = WGPUSType_CompatibilityModeLimits; `chain` must stay
// the first member.
struct WGPUCompatibilityModeLimits {
    WGPUChainedStruct chain;
    uint32_t maxStorageBuffersInVertexStage;
    uint32_t maxStorageTexturesInVertexStage;
    uint32_t maxStorageBuffersInFragmentStage;
    uint32_t maxStorageTexturesInFragmentStage;
};

struct WGPUQueueDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

// requiredFeatures may be null when the count is 0, and a null requiredLimits takes every default.
// The loss and uncaptured-error callbacks can be set only here, at creation.
struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t requiredFeatureCount;
    const WGPUFeatureName* requiredFeatures;
    const WGPULimits* requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};

// display is the X11 Display pointer and window the X11 window id; chained from
// WGPUSurfaceDescriptor with sType SurfaceSourceXlibWindow.
struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain;
    void* display;
    uint64_t window;
};
struct WGPUSurfaceDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
// The arrays stay valid until wgpuSurfaceCapabilitiesFreeMembers; the first format listed is the
// surface's preferred one.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain;
    WGPUFlags usages;
    size_t formatCount;
    const WGPUTextureFormat* formats;
    size_t presentModeCount;
    const WGPUPresentMode* presentModes;
    size_t alphaModeCount;
    const WGPUCompositeAlphaMode* alphaModes;
};
// format, alphaMode and presentMode must be among the surface's capabilities for this device's
// adapter.
struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUFlags usage;
    uint32_t width;
    uint32_t height;
    size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
};
// The texture is a reference the caller owns after the call and may only be drawn into when status
// is one of the two success values.
struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain;
    WGPUTexture texture;
    WGPUSurfaceGetCurrentTextureStatus status;
};

// mappedAtCreation 1 starts the buffer mapped for writing without MapWrite usage; the size must
// then be a multiple of 4.
struct WGPUBufferDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUFlags usage;
    uint64_t size;
    WGPUBool mappedAtCreation;
};

// mipLevelCount and sampleCount must be at least 1; a `{}` descriptor has 0 for both, so builders
// set them.
struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUFlags usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    uint32_t mipLevelCount;
    uint32_t sampleCount;
    size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
};
// An Undefined format, dimension or aspect follows the texture, and a null descriptor does so for
// every field, which make_texture relies on.
struct WGPUTextureViewDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    WGPUFlags usage;
};
// A maxAnisotropy above 1 requires linear magnification, minification and mipmap filters.
struct WGPUSamplerDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    float lodMinClamp;
    float lodMaxClamp;
    WGPUCompareFunction compare;
    uint16_t maxAnisotropy;
};

// minBindingSize 0 defers the size check to draw or dispatch time.
struct WGPUBufferBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUBufferBindingType type;
    WGPUBool hasDynamicOffset;
    uint64_t minBindingSize;
};
struct WGPUSamplerBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUSamplerBindingType type;
};
struct WGPUTextureBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUTextureSampleType sampleType;
    WGPUTextureViewDimension viewDimension;
    WGPUBool multisampled;
};
struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUStorageTextureAccess access;
    WGPUTextureFormat format;
    WGPUTextureViewDimension viewDimension;
};
// This build has bindingArraySize after visibility (0 means not an array).
struct WGPUBindGroupLayoutEntry {
    // Only one of buffer, sampler, texture and storageTexture may have a type other than
    // BindingNotUsed; the zeros of a `{}` entry satisfy that for the rest.
    WGPUChainedStruct* nextInChain;
    uint32_t binding;
    WGPUFlags visibility;
    uint32_t bindingArraySize;
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
};
struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t entryCount;
    const WGPUBindGroupLayoutEntry* entries;
};
// Exactly one of buffer, sampler and textureView is set; offset and size apply only to buffers.
struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain;
    uint32_t binding;
    WGPUBuffer buffer;
    uint64_t offset;
    uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
};
struct WGPUBindGroupDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUBindGroupLayout layout;
    size_t entryCount;
    const WGPUBindGroupEntry* entries;
};
// This build ends the pipeline layout with immediateSize.
struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t bindGroupLayoutCount;
    const WGPUBindGroupLayout* bindGroupLayouts;
    uint32_t immediateSize;
};

// chain.sType must be WGPUSType_ShaderSourceWGSL, and &source.chain goes in the module
// descriptor's nextInChain; code needs no terminator when its length is given.
struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain;
    WGPUStringView code;
};
struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
// What the WGSL compiler said about a module: errors, warnings and notes with their positions.
enum WGPUCompilationInfoRequestStatus : uint32_t { WGPUCompilationInfoRequestStatus_Success = 1 };
enum WGPUCompilationMessageType : uint32_t {
    WGPUCompilationMessageType_Error = 1,
    WGPUCompilationMessageType_Warning = 2,
    WGPUCompilationMessageType_Info = 3,
};
// lineNum and linePos count from 1; offset and length are in UTF-8 code units of the source.
struct WGPUCompilationMessage {
    WGPUChainedStruct* nextInChain;
    WGPUStringView message;
    WGPUCompilationMessageType type;
    uint64_t lineNum;
    uint64_t linePos;
    uint64_t offset;
    uint64_t length;
};
// messages is valid only while the compilation-info callback runs.
struct WGPUCompilationInfo {
    WGPUChainedStruct* nextInChain;
    size_t messageCount;
    const WGPUCompilationMessage* messages;
};
using WGPUCompilationInfoCallback = void (*)(WGPUCompilationInfoRequestStatus, const WGPUCompilationInfo*,
                                             void*, void*);
struct WGPUCompilationInfoCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUCompilationInfoCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUConstantEntry {
    WGPUChainedStruct* nextInChain;
    WGPUStringView key;
    double value;
};
// offset is in bytes from the start of each element; shaderLocation matches @location of the
// vertex shader's input.
struct WGPUVertexAttribute {
    WGPUChainedStruct* nextInChain;
    WGPUVertexFormat format;
    uint64_t offset;
    uint32_t shaderLocation;
};
// arrayStride is the byte distance between elements: a Float32x3 position followed by a Float32x2
// uv gives 12 + 8 = 20.
struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain;
    WGPUVertexStepMode stepMode;
    uint64_t arrayStride;
    size_t attributeCount;
    const WGPUVertexAttribute* attributes;
};
struct WGPUVertexState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
    size_t bufferCount;
    const WGPUVertexBufferLayout* buffers;
};
// stripIndexFormat matters only for strip topologies with indexed draws.
struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain;
    WGPUPrimitiveTopology topology;
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    WGPUBool unclippedDepth;
};
// mask selects which samples are written; count 1 with all bits set is plain single-sample
// rendering.
struct WGPUMultisampleState {
    WGPUChainedStruct* nextInChain;
    uint32_t count;
    uint32_t mask;
    WGPUBool alphaToCoverageEnabled;
};
// Per component, result = src * srcFactor op dst * dstFactor; with kAlphaOverBlend and source
// alpha 0.25, colour = 0.25 * src + 0.75 * dst.
struct WGPUBlendComponent {
    WGPUBlendOperation operation;
    WGPUBlendFactor srcFactor;
    WGPUBlendFactor dstFactor;
};
struct WGPUBlendState {
    WGPUBlendComponent color;
    WGPUBlendComponent alpha;
};
// A null blend writes the fragment colour unblended; writeMask picks channels by
// WGPUColorWriteMask bits.
struct WGPUColorTargetState {
    WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    const WGPUBlendState* blend;
    WGPUFlags writeMask;
};
// targets[i] receives the fragment shader's @location(i) output.
struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
    size_t targetCount;
    const WGPUColorTargetState* targets;
};
struct WGPUDepthStencilState;  // never used: every pass here is colour only
// depthStencil stays null for the colour-only pipelines built here.
struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    const WGPUDepthStencilState* depthStencil;
    WGPUMultisampleState multisample;
    const WGPUFragmentState* fragment;
};
struct WGPUComputeState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
};
// Entry-point names are string views with explicit lengths, as in the render stages.
struct WGPUComputePipelineDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUPipelineLayout layout;
    WGPUComputeState compute;
};

struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
// The two indices name slots of a timestamp query set, written at the pass's start and end.
struct WGPUPassTimestampWrites {
    WGPUChainedStruct* nextInChain;
    WGPUQuerySet querySet;
    uint32_t beginningOfPassWriteIndex;
    uint32_t endOfPassWriteIndex;
};
// resolveTarget is for multisampled views only and stays null for single-sample ones.
struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    uint32_t depthSlice;
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
};
struct WGPURenderPassDepthStencilAttachment;  // never used
// depthStencilAttachment, occlusionQuerySet and timestampWrites may each be null.
struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t colorAttachmentCount;
    const WGPURenderPassColorAttachment* colorAttachments;
    const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
    WGPUQuerySet occlusionQuerySet;
    const WGPUPassTimestampWrites* timestampWrites;
};
struct WGPUComputePassDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    const WGPUPassTimestampWrites* timestampWrites;
};
// For encoder copies between buffer and texture, bytesPerRow must be a multiple of 256: a
// 100-pixel RGBA8 row is 400 bytes and is padded to 512.
struct WGPUTexelCopyBufferLayout {
    uint64_t offset;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
};
struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout;
    WGPUBuffer buffer;
};
// origin is in texels; colour textures use aspect All.
struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUTextureAspect aspect;
};
// count is the number of query slots in the set.
struct WGPUQuerySetDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUQueryType type;
    uint32_t count;
};

// ---- functions ----
WGPUInstance wgpuCreateInstance(const void* descriptor);  // always called with nullptr here
void wgpuInstanceRelease(WGPUInstance);
// The callback runs as its mode allows; with AllowProcessEvents the caller pumps
// wgpuInstanceProcessEvents until it has run, as wait_until does.
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance, const WGPURequestAdapterOptions*,
                                                                            WGPURequestAdapterCallbackInfo);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance, const WGPUSurfaceDescriptor*);
// Runs callbacks that are ready and allowed here; it does not block.
void wgpuInstanceProcessEvents(WGPUInstance);

// On success the info's strings must later be freed with wgpuAdapterInfoFreeMembers, which takes
// the struct by value.
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter, WGPUAdapterInfo*);
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo);
void wgpuAdapterGetFeatures(WGPUAdapter, WGPUSupportedFeatures*);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter, WGPUFeatureName);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter, WGPULimits*);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter, const WGPUDeviceDescriptor*,
                                                                        WGPURequestDeviceCallbackInfo);
void wgpuAdapterRelease(WGPUAdapter);

WGPUQueue wgpuDeviceGetQueue(WGPUDevice);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice, WGPULimits*);
// Scopes form a stack per device: each push needs exactly one pop, in reverse order.
void wgpuDevicePushErrorScope(WGPUDevice, WGPUErrorFilter);
// The scope's error arrives in the callback, not as a return value.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice, WGPUPopErrorScopeCallbackInfo);
// Creation calls report descriptor errors through error scopes or the uncaptured-error callback
// rather than by their return value alone.
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice, const WGPUBufferDescriptor*);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice, const WGPUTextureDescriptor*);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice, const WGPUSamplerDescriptor*);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice, const WGPUBindGroupLayoutDescriptor*);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice, const WGPUBindGroupDescriptor*);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice, const WGPUPipelineLayoutDescriptor*);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice, const WGPUShaderModuleDescriptor*);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice, const WGPURenderPipelineDescriptor*);
WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice,
                                                                                                        const WGPUComputePipelineDescriptor*);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice, const WGPUCommandEncoderDescriptor*);
WGPUQuerySet wgpuDeviceCreateQuerySet(WGPUDevice, const WGPUQuerySetDescriptor*);
// Lets the device advance pending work and deliver ready callbacks.
void wgpuDeviceTick(WGPUDevice);
// Destroy frees the device's resources at once and loses it with reason Destroyed; Release only
// drops this reference.
void wgpuDeviceDestroy(WGPUDevice);
void wgpuDeviceRelease(WGPUDevice);

// Command buffers run in submission order, and each can be submitted only once.
void wgpuQueueSubmit(WGPUQueue, size_t commandCount, const WGPUCommandBuffer* commands);
// data is copied during the call, so it may be freed right after; offset and size must be
// multiples of 4.
void wgpuQueueWriteBuffer(WGPUQueue, WGPUBuffer, uint64_t bufferOffset, const void* data,
                                                    size_t size);
// Unlike encoder copies, dataLayout.bytesPerRow need not be a multiple of 256.
void wgpuQueueWriteTexture(WGPUQueue, const WGPUTexelCopyTextureInfo* destination, const void* data,
                                                      size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout,
                                                      const WGPUExtent3D* writeSize);
// The callback comes after all work submitted before this call has finished on the GPU.
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue, WGPUQueueWorkDoneCallbackInfo);
void wgpuQueueRelease(WGPUQueue);

// offset must be a multiple of 8 and size of 4; after a successful callback the range is read
// through wgpuBufferGetConstMappedRange until wgpuBufferUnmap.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer, WGPUFlags mode, size_t offset, size_t size,
                                                            WGPUBufferMapCallbackInfo);
const void* wgpuBufferGetConstMappedRange(WGPUBuffer, size_t offset, size_t size);
void* wgpuBufferGetMappedRange(WGPUBuffer, size_t offset, size_t size);
uint64_t wgpuBufferGetSize(WGPUBuffer);
void wgpuBufferUnmap(WGPUBuffer);
// Destroy frees the memory at once; Release drops this reference.
void wgpuBufferDestroy(WGPUBuffer);
void wgpuBufferRelease(WGPUBuffer);

WGPUTextureView wgpuTextureCreateView(WGPUTexture, const WGPUTextureViewDescriptor*);
uint32_t wgpuTextureGetWidth(WGPUTexture);
uint32_t wgpuTextureGetHeight(WGPUTexture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture);
void wgpuTextureDestroy(WGPUTexture);
// Adds a reference that one more wgpuTextureRelease must balance.
void wgpuTextureAddRef(WGPUTexture);
void wgpuTextureRelease(WGPUTexture);
void wgpuTextureViewRelease(WGPUTextureView);
void wgpuSamplerRelease(WGPUSampler);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout);
void wgpuBindGroupRelease(WGPUBindGroup);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout);
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule, WGPUCompilationInfoCallbackInfo);
void wgpuShaderModuleRelease(WGPUShaderModule);
void wgpuRenderPipelineRelease(WGPURenderPipeline);
void wgpuComputePipelineRelease(WGPUComputePipeline);
void wgpuQuerySetRelease(WGPUQuerySet);

// The pass records into the command encoder, which may record nothing else until
// wgpuRenderPassEncoderEnd.
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder,
                                                                                                                const WGPURenderPassDescriptor*);
WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder,
                                                                                                                    const WGPUComputePassDescriptor*);
// Offsets and size must be multiples of 4.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder, WGPUBuffer source, uint64_t sourceOffset,
                                                                                    WGPUBuffer destination, uint64_t destinationOffset,
                                                                                    uint64_t size);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*,
                                                                                      const WGPUTexelCopyBufferInfo*, const WGPUExtent3D*);
void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder, const WGPUTexelCopyBufferInfo*,
                                                                                      const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*);
void wgpuCommandEncoderResolveQuerySet(WGPUCommandEncoder, WGPUQuerySet, uint32_t firstQuery,
                                                                              uint32_t queryCount, WGPUBuffer destination,
                                                                              uint64_t destinationOffset);
// After Finish the encoder records nothing more; the command buffer goes to wgpuQueueSubmit.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder, const WGPUCommandBufferDescriptor*);
void wgpuCommandEncoderRelease(WGPUCommandEncoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer);

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder, WGPURenderPipeline);
// dynamicOffsets needs one value per dynamic binding of the group's layout, in binding order.
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder, uint32_t groupIndex, WGPUBindGroup,
                                                                              size_t dynamicOffsetCount, const uint32_t* dynamicOffsets);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder, uint32_t slot, WGPUBuffer,
                                                                                    uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder, WGPUBuffer, WGPUIndexFormat,
                                                                                  uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder, uint32_t x, uint32_t y,
                                                                                  uint32_t width, uint32_t height);
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder, float x, float y, float width,
                                                                            float height, float minDepth, float maxDepth);
// firstVertex shifts vertex_index; with no vertex buffers the vertex stage reads only that index,
// as in draw_fullscreen.
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder, uint32_t vertexCount, uint32_t instanceCount,
                                                              uint32_t firstVertex, uint32_t firstInstance);
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder, uint32_t indexCount,
                                                                            uint32_t instanceCount, uint32_t firstIndex,
                                                                            int32_t baseVertex, uint32_t firstInstance);
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder);

void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder, WGPUComputePipeline);
void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder, uint32_t groupIndex, WGPUBindGroup,
                                                                                size_t dynamicOffsetCount, const uint32_t* dynamicOffsets);
// Workgroup counts per axis, each at most maxComputeWorkgroupsPerDimension.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder, uint32_t x, uint32_t y,
                                                                                            uint32_t z);
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder);
void wgpuComputePassEncoderRelease(WGPUComputePassEncoder);

// The arrays it fills stay owned by the library until wgpuSurfaceCapabilitiesFreeMembers.
WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface, WGPUAdapter, WGPUSurfaceCapabilities*);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities);
void wgpuSurfaceConfigure(WGPUSurface, const WGPUSurfaceConfiguration*);
void wgpuSurfaceUnconfigure(WGPUSurface);
void wgpuSurfaceGetCurrentTexture(WGPUSurface, WGPUSurfaceTexture*);
// Shows the texture last got from wgpuSurfaceGetCurrentTexture; one present per such texture.
WGPUStatus wgpuSurfacePresent(WGPUSurface);
void wgpuSurfaceRelease(WGPUSurface);

}  // extern "C"

namespace wgpu {

// Borrows `text` without copying: the view is valid only while its source lives, and its explicit
// length means no terminator is needed.
inline WGPUStringView str(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// Null data gives an empty string, WGPU_STRLEN reads up to the terminator, and any other length
// copies exactly that many bytes, embedded nulls included.
inline std::string to_string(WGPUStringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

// Owning handles: each releases its reference when it goes out of scope.
template <class T, void (*Release)(T)>
struct Releaser {
    // noexcept since unique_ptr calls it from its destructor; unique_ptr never calls its deleter
    // on a null pointer, so Release never sees nullptr here.
    void operator()(T handle) const noexcept { Release(handle); }
};
// The handle type is a pointer, so remove_pointer gives the pointee unique_ptr wants:
// Owned<WGPUBuffer, wgpuBufferRelease> holds a WGPUBufferImpl*. get() yields the raw handle for C
// calls; reset(h) takes over a reference the caller already holds.
template <class T, void (*Release)(T)>
using Owned = std::unique_ptr<std::remove_pointer_t<T>, Releaser<T, Release>>;

using Instance = Owned<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Owned<WGPUAdapter, wgpuAdapterRelease>;
using Device = Owned<WGPUDevice, wgpuDeviceRelease>;
using Queue = Owned<WGPUQueue, wgpuQueueRelease>;
using Surface = Owned<WGPUSurface, wgpuSurfaceRelease>;
using Buffer = Owned<WGPUBuffer, wgpuBufferRelease>;
using Texture = Owned<WGPUTexture, wgpuTextureRelease>;
using TextureView = Owned<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = Owned<WGPUSampler, wgpuSamplerRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using PipelineLayout = Owned<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using ShaderModule = Owned<WGPUShaderModule, wgpuShaderModuleRelease>;
using RenderPipeline = Owned<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using ComputePipeline = Owned<WGPUComputePipeline, wgpuComputePipelineRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using RenderPass = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;
using ComputePass = Owned<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;
using QuerySet = Owned<WGPUQuerySet, wgpuQuerySetRelease>;

}  // namespace wgpu
