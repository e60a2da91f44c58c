// The engine's interfaces. Each carries its identifier as `IID`; the operations of an interface
// are declared by the component that defines them, here beside its identifier. Interfaces listed
// without operations are so far identifiers only (markers), or carry no operations of their own.
#pragma once

#include "kestrel/kestrel-interfaces/interface_ids.hpp"
#include "kestrel/kestrel-interfaces/iunknown.hpp"

#define KESTREL_INTERFACE(Name) static constexpr const ::kestrel::InterfaceId& IID = ::kestrel::IID_##Name

namespace kestrel {

class IAudioChannelSplitter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioChannelSplitter);
};

class IAudioFormatConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioFormatConverter);
};

class IAudioMixer : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioMixer);
};

class IAudioUnitHost : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioUnitHost);
};

class IAudioUnitInstrumentSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IAudioUnitInstrumentSource);
};

class IRequestListProcessor : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestListProcessor);
};

class IInputPin : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IInputPin);
};

class IBaseInputPin : public virtual IInputPin {
public:
    KESTREL_INTERFACE(IBaseInputPin);
};

class IOutputPin : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IOutputPin);
};

class IBaseOutputPin : public virtual IOutputPin {
public:
    KESTREL_INTERFACE(IBaseOutputPin);
};

class ICache : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ICache);
};

class ICacheable : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ICacheable);
};

class IControllable : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IControllable);
};

class IDesktopPlayer : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IDesktopPlayer);
};

class IDownstreamSwitch : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IDownstreamSwitch);
};

class IFfmpegHostDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegHostDomain);
};

class IFfmpegHostMemoryReservation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegHostMemoryReservation);
};

class IFfmpegImage : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegImage);
};

class IFfmpegSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegSource);
};

class IFfmpegSourcePrivate : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegSourcePrivate);
};

class IFfmpegVideoScaler : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFfmpegVideoScaler);
};

class IFileSystemSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IFileSystemSource);
};

class IHostAudioBuffer : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostAudioBuffer);
};

class IHostCacheDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostCacheDomain);
};

class IHostHeapAllocation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostHeapAllocation);
};

class IHostHeapAllocatorDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostHeapAllocatorDomain);
};

class IHostHeapImage : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostHeapImage);
};

class IHostImage : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostImage);
};

class IHostMemoryLedgerDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostMemoryLedgerDomain);
};

class IHostMemoryLedgerReservation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostMemoryLedgerReservation);
};

class IHostToFfmpegDomainConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IHostToFfmpegDomainConverter);
};

class IImage : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IImage);
};

class IMidiSynthSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMidiSynthSource);
};

class IMockInputPin : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMockInputPin);
};

class IMockNode : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IMockNode);
};

class INegotiableFilter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INegotiableFilter);
};

class INode : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INode);
};

class INodeHashInvalidation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeHashInvalidation);
};

class INodePropertyPolicy : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodePropertyPolicy);
};

class INodeStateDriver : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeStateDriver);
};

class INodeStateObserver : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INodeStateObserver);
};

class INullDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(INullDomain);
};

class IPlaceholderSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IPlaceholderSource);
};

class IRequestListExecutor : public virtual IRequestListProcessor {
public:
    KESTREL_INTERFACE(IRequestListExecutor);
};

class IRequestMapper : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestMapper);
};

class IRequestProcessor : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IRequestProcessor);
};

class IResourceReservation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IResourceReservation);
};

class ISamplerSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ISamplerSource);
};

class ISource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ISource);
};

class IStatePropagator : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IStatePropagator);
};

class ITaskCancellationToken : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITaskCancellationToken);
};

class ITaskExecutorDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITaskExecutorDomain);
};

class ITaskExecutorReservation : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITaskExecutorReservation);
};

class ITimelineDelegate : public virtual IUnknown {
public:
    KESTREL_INTERFACE(ITimelineDelegate);
};

class IUpstreamSwitch : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IUpstreamSwitch);
};

class IVideoFrameRateConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVideoFrameRateConverter);
};

class IVst3Host : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVst3Host);
};

class IVst3InstrumentSource : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IVst3InstrumentSource);
};

class IResourceDomain : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IResourceDomain);
};

// The marker interface of converter nodes: no operations beyond IUnknown. A converter object also
// answers INode and has at least one input and one output pin.
class IConverter : public virtual IUnknown {
public:
    KESTREL_INTERFACE(IConverter);
};

}  // namespace kestrel
