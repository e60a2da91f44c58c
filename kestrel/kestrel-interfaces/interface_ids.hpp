// The identifier constant of every engine interface. Each interface has exactly one; the name text
// is exactly the interface's name. Identifiers quoted by other components (pins, domains, nodes)
// are fixed here once and shared by every user.
#pragma once

#include <array>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

// These constants are inline, so every translation unit shares one object per identifier; the IID
// references in the interface classes and the pointers in kAllInterfaceIds therefore lead to the
// same objects. KESTREL_INTERFACE(Name) forms IID_Name by token pasting, so the part after IID_
// must match the name given there, or the class does not compile. Being constexpr, each value is
// computed at compile time.
inline constexpr InterfaceId IID_IAudioChannelSplitter{"IAudioChannelSplitter",
                                                       uuid_literal("cf6a4e0e-8339-4a0d-aaef-41bf5d8a1537")};
inline constexpr InterfaceId IID_IAudioFormatConverter{"IAudioFormatConverter",
                                                       uuid_literal("1c43b884-85f0-4688-b6df-c82f56d9e7d6")};
inline constexpr InterfaceId IID_IAudioMixer{"IAudioMixer",
                                             uuid_literal("b98ec417-826f-48a0-80c1-8e5b39c44a84")};
// IAudioUnitHost and IAudioUnitInstrumentSource each declare query_plugin_error but neither
// derives from the other, so code that wants the error text from both kinds has to deal with both
// identifiers.
inline constexpr InterfaceId IID_IAudioUnitHost{"IAudioUnitHost",
                                                uuid_literal("623edf48-246e-442e-9c89-e5d2c84919d4")};
inline constexpr InterfaceId IID_IAudioUnitInstrumentSource{
    "IAudioUnitInstrumentSource", uuid_literal("ebc1799b-e018-4cea-8f52-db2fd3fbed80")};
// IBaseInputPin extends IInputPin with the setup side of a pin, such as accepted domains and
// removal of property values. Code that just connects pins or runs phases needs no more than
// IInputPin.
inline constexpr InterfaceId IID_IBaseInputPin{"IBaseInputPin",
                                               uuid_literal("168ba88d-2fb0-440b-9d21-9363d9b4ba81")};
// The base output pin is where the executor gets wired in through initialize; IOutputPin alone
// offers no way to do that.
inline constexpr InterfaceId IID_IBaseOutputPin{"IBaseOutputPin",
                                                uuid_literal("06763755-4fe7-4d70-8562-baf104dcd6c2")};
// The cache helpers for audio and images take a plain ICache, so they work with any store that
// implements it and not just with IHostCacheDomain.
inline constexpr InterfaceId IID_ICache{"ICache", uuid_literal("57bf4c7c-a88b-4e6b-a6be-1b4c67bc8a6e")};
// The counterpart of ICache: a cacheable object receives the cache as an argument and moves its
// own bytes, while the cache sees only keys and byte ranges.
inline constexpr InterfaceId IID_ICacheable{"ICacheable",
                                            uuid_literal("6245fe61-1ead-4d18-9cbe-9323b6a95df7")};
inline constexpr InterfaceId IID_IControllable{"IControllable",
                                               uuid_literal("d03e4a96-f4cd-4aa8-8d0d-3470af398d35")};
// IConverter does not derive from INode, so a pointer to it gives no access to pins or state; the
// node side has to be reached through IID_INode.
inline constexpr InterfaceId IID_IConverter{"IConverter",
                                            uuid_literal("34160e04-7de9-4370-a174-3b403bca69b8")};
inline constexpr InterfaceId IID_IDesktopPlayer{"IDesktopPlayer",
                                                uuid_literal("65ab455b-3ff8-4390-ab78-0d218b9269a8")};
// The manager is keyed by other identifiers from this list: a domain is registered and queried by
// its InterfaceId. The query returns the domain as IResourceDomain, so operations such as
// allocate_memory need a further step to the specific interface.
inline constexpr InterfaceId IID_IDomainManager{"IDomainManager",
                                                uuid_literal("e71b608b-e5c3-4226-a865-3c561a9b082e")};
inline constexpr InterfaceId IID_IDownstreamSwitch{"IDownstreamSwitch",
                                                   uuid_literal("0df7eefc-f628-4545-8482-1c00052d4fb6")};
inline constexpr InterfaceId IID_IFfmpegHostDomain{"IFfmpegHostDomain",
                                                   uuid_literal("4748a224-8f7e-4af4-96f6-c721829664a4")};
// reserve_memory and credit_view both yield reservations of this kind, but the first returns it as
// IUnknown and the second already typed.
inline constexpr InterfaceId IID_IFfmpegHostMemoryReservation{
    "IFfmpegHostMemoryReservation", uuid_literal("49537938-19c6-4481-8452-524b49bef2df")};
inline constexpr InterfaceId IID_IFfmpegImage{"IFfmpegImage",
                                              uuid_literal("232d00ab-8960-4a1e-8d95-866433f0be9d")};
inline constexpr InterfaceId IID_IFfmpegSource{"IFfmpegSource",
                                               uuid_literal("d60da52f-5547-4674-9a8d-dc864d7707a4")};
// Kept apart from IFfmpegSource because it exposes the locked detail: each access object holds a
// read or write lock for as long as it lives, so holding one too long blocks others.
inline constexpr InterfaceId IID_IFfmpegSourcePrivate{"IFfmpegSourcePrivate",
                                                      uuid_literal("ff6bb64c-b8e4-47ed-ad15-bb3b7c408b75")};
inline constexpr InterfaceId IID_IFfmpegVideoScaler{"IFfmpegVideoScaler",
                                                    uuid_literal("2fda1711-ca1c-4376-a27c-424cbc577da6")};
inline constexpr InterfaceId IID_IFileSystemSource{"IFileSystemSource",
                                                   uuid_literal("2e768644-5efc-4288-a193-8bd1ae8be20d")};
inline constexpr InterfaceId IID_IHostAudioBuffer{"IHostAudioBuffer",
                                                  uuid_literal("a5f608ed-32bf-4f8e-8a6c-6b18e42576c9")};
// IHostCacheDomain derives from both ICache and IResourceDomain, so one object serves as the
// key-addressed store and as a domain with resource figures.
inline constexpr InterfaceId IID_IHostCacheDomain{"IHostCacheDomain",
                                                  uuid_literal("55888c50-dcd6-4158-ab4c-91d1271ac21d")};
inline constexpr InterfaceId IID_IHostHeapAllocation{"IHostHeapAllocation",
                                                     uuid_literal("a855ee2d-d116-49a2-9a2c-250b9460e8ab")};
inline constexpr InterfaceId IID_IHostHeapAllocatorDomain{
    "IHostHeapAllocatorDomain", uuid_literal("c94d3c69-08ce-4e02-a8ca-7d5171f93a56")};
// The image interfaces form a chain: IHostHeapImage extends IHostImage, which extends IImage,
// which extends IResourceReservation. A heap image can thus be held wherever a plain reservation
// is expected, keeping its memory accounted for while it is in use.
inline constexpr InterfaceId IID_IHostHeapImage{"IHostHeapImage",
                                                uuid_literal("ff9e0d3b-a787-44f6-8eec-069a551f6685")};
inline constexpr InterfaceId IID_IHostImage{"IHostImage",
                                            uuid_literal("8a06ea67-7e89-4e2c-94da-8ab0e4fb7fa3")};
inline constexpr InterfaceId IID_IHostMemoryLedgerDomain{
    "IHostMemoryLedgerDomain", uuid_literal("3a5f625a-c7de-4687-8f1d-07c6427ee21d")};
// This interface adds no operation to IResourceReservation; its identifier serves to tell a ledger
// reservation from other kinds.
inline constexpr InterfaceId IID_IHostMemoryLedgerReservation{
    "IHostMemoryLedgerReservation", uuid_literal("17f61502-799c-4d57-a846-bceaeae155f6")};
inline constexpr InterfaceId IID_IHostToFfmpegDomainConverter{
    "IHostToFfmpegDomainConverter", uuid_literal("0b591912-49d9-44f9-8d6f-08e1334118a7")};
inline constexpr InterfaceId IID_IImage{"IImage", uuid_literal("a186b0f4-6552-49e9-84e8-7a14eadd5230")};
inline constexpr InterfaceId IID_IInputPin{"IInputPin", uuid_literal("733c2e3e-3652-4bfd-82bf-965dd078c9cb")};
inline constexpr InterfaceId IID_IMidiSynthSource{"IMidiSynthSource",
                                                  uuid_literal("2e8cfd97-efd7-46cd-8a7e-4f12cbf348c0")};
// Neither IMockInputPin nor IMockNode derives from the interface it stands in for, IInputPin or
// INode. They carry only the scripting and wiring calls.
inline constexpr InterfaceId IID_IMockInputPin{"IMockInputPin",
                                               uuid_literal("53e3cb2d-1564-47b0-a158-94ed5fa3a91f")};
inline constexpr InterfaceId IID_IMockNode{"IMockNode", uuid_literal("f5af7f06-1373-402c-a4a9-d519e67104dd")};
inline constexpr InterfaceId IID_INegotiableFilter{"INegotiableFilter",
                                                   uuid_literal("36a5d90f-bc69-453d-bf35-6750c737bcd9")};
// INode brings in IRequestProcessor and IHashable. IHashable has no constant in this list, so
// hashing a node's configuration is reached through INode.
inline constexpr InterfaceId IID_INode{"INode", uuid_literal("6c6ae401-4719-4919-b822-a9031a870e2a")};
inline constexpr InterfaceId IID_INodeHashInvalidation{"INodeHashInvalidation",
                                                       uuid_literal("5f3c2a8e-2b7d-4c1a-9e6f-8a4b0d1c3e57")};
inline constexpr InterfaceId IID_INodePropertyPolicy{"INodePropertyPolicy",
                                                     uuid_literal("1158d368-cca1-4b50-834f-1b5cba958a2d")};
// INodeStateDriver requests a state change, whereas INodeStateObserver is told of one with both
// the old and the new state.
inline constexpr InterfaceId IID_INodeStateDriver{"INodeStateDriver",
                                                  uuid_literal("8ee63d99-b3a6-46dd-88e0-e6050be83c08")};
inline constexpr InterfaceId IID_INodeStateObserver{"INodeStateObserver",
                                                    uuid_literal("8234fcd9-74a7-4361-8c38-6e24b2ba20f7")};
// Despite its name, INullDomain derives from IUnknown and not from IResourceDomain, so the
// interface itself offers no resource status or domain identifier.
inline constexpr InterfaceId IID_INullDomain{"INullDomain",
                                             uuid_literal("8d02d748-2945-475b-90fd-37db83f803a5")};
inline constexpr InterfaceId IID_IOutputPin{"IOutputPin",
                                            uuid_literal("9e9cafe1-c7fd-4f90-9ca7-033bc3b09729")};
// IPlaceholderSource and IFfmpegSource derive from INode directly, not from ISource, so
// set_start_offset is not part of either interface.
inline constexpr InterfaceId IID_IPlaceholderSource{"IPlaceholderSource",
                                                    uuid_literal("8cfa8287-01d4-4073-9145-07a66dfc47cd")};
// IRequestListExecutor extends IRequestListProcessor, which pins also implement, so a phase call
// has the same form whether it goes to a pin or to an executor.
inline constexpr InterfaceId IID_IRequestListExecutor{"IRequestListExecutor",
                                                      uuid_literal("2accf138-0978-4298-9a9d-d0a9c0cc7bed")};
inline constexpr InterfaceId IID_IRequestListProcessor{"IRequestListProcessor",
                                                       uuid_literal("6d59a99e-fd97-4560-b7cc-92d0a819ad97")};
inline constexpr InterfaceId IID_IRequestMapper{"IRequestMapper",
                                                uuid_literal("a9aa993c-2e19-4cbe-a236-13e09fd2994d")};
// The single-request counterpart of IRequestListProcessor: its hooks receive one LocalRequest, and
// its execute returns a bool that says whether the request is still pending.
inline constexpr InterfaceId IID_IRequestProcessor{"IRequestProcessor",
                                                   uuid_literal("fe09a8c8-4949-4607-9854-8c8d4183b273")};
inline constexpr InterfaceId IID_IResourceDomain{"IResourceDomain",
                                                 uuid_literal("be751d6a-53ff-4351-880d-df1bac447a0b")};
inline constexpr InterfaceId IID_IResourceReservation{"IResourceReservation",
                                                      uuid_literal("e1840ce5-66e4-4698-87a7-7551867d060c")};
inline constexpr InterfaceId IID_ISamplerSource{"ISamplerSource",
                                                uuid_literal("4d839968-6878-4afd-80e8-bf06db918412")};
inline constexpr InterfaceId IID_ISource{"ISource", uuid_literal("50b7b50a-a11b-4ce7-9526-0198c4370403")};
inline constexpr InterfaceId IID_IStatePropagator{"IStatePropagator",
                                                  uuid_literal("da13b8be-69aa-4173-bcda-668d5985c5b7")};
inline constexpr InterfaceId IID_ITaskCancellationToken{"ITaskCancellationToken",
                                                        uuid_literal("cf90f6f0-6a65-4716-a0a1-8349fb289f59")};
// Reserving a slot and running work are separate steps: the domain hands out a reservation, and
// the task is given to that reservation's execute. The active count therefore rises with the
// reservation, before any task exists.
inline constexpr InterfaceId IID_ITaskExecutorDomain{"ITaskExecutorDomain",
                                                     uuid_literal("8e703bc1-1449-43f6-b991-c8d54fb3e836")};
inline constexpr InterfaceId IID_ITaskExecutorReservation{
    "ITaskExecutorReservation", uuid_literal("185ec24f-2b80-47a3-883b-41fb6822678d")};
inline constexpr InterfaceId IID_ITimelineDelegate{"ITimelineDelegate",
                                                   uuid_literal("f31edaa8-3a04-4317-9a9c-f311fee0b5e8")};
// IUpstreamSwitch joins several input branches into one output, each with a duration;
// IDownstreamSwitch feeds one input to several outputs, each with a time range. Range queries on
// the first take an input pin's id, on the second an output pin's.
inline constexpr InterfaceId IID_IUpstreamSwitch{"IUpstreamSwitch",
                                                 uuid_literal("9a8e2c4f-3d6b-4a8e-9f12-1c3e4d5a6b7c")};
inline constexpr InterfaceId IID_IVideoFrameRateConverter{
    "IVideoFrameRateConverter", uuid_literal("6bea0540-10c5-4b06-9105-18bcd3735c0f")};
inline constexpr InterfaceId IID_IVst3Host{"IVst3Host", uuid_literal("e137f009-34ae-4573-8bef-b3c25b1a9239")};
// A new constant also needs an entry in the array below, and its extent of 61 has to grow with it:
// too many initializers do not compile, while too large an extent leaves null pointers at the end
// for any loop that dereferences the entries.
inline constexpr InterfaceId IID_IVst3InstrumentSource{"IVst3InstrumentSource",
                                                       uuid_literal("8be4c791-2f4b-49bd-9f6e-0a53b1d0c274")};

// Every identifier above, in name order.
inline constexpr std::array<const InterfaceId*, 61> kAllInterfaceIds{
    &IID_IAudioChannelSplitter,
    &IID_IAudioFormatConverter,
    &IID_IAudioMixer,
    &IID_IAudioUnitHost,
    &IID_IAudioUnitInstrumentSource,
    &IID_IBaseInputPin,
    &IID_IBaseOutputPin,
    &IID_ICache,
    &IID_ICacheable,
    &IID_IControllable,
    &IID_IConverter,
    &IID_IDesktopPlayer,
    &IID_IDomainManager,
    &IID_IDownstreamSwitch,
    &IID_IFfmpegHostDomain,
    &IID_IFfmpegHostMemoryReservation,
    &IID_IFfmpegImage,
    &IID_IFfmpegSource,
    &IID_IFfmpegSourcePrivate,
    &IID_IFfmpegVideoScaler,
    &IID_IFileSystemSource,
    &IID_IHostAudioBuffer,
    &IID_IHostCacheDomain,
    &IID_IHostHeapAllocation,
    &IID_IHostHeapAllocatorDomain,
    &IID_IHostHeapImage,
    &IID_IHostImage,
    &IID_IHostMemoryLedgerDomain,
    &IID_IHostMemoryLedgerReservation,
    &IID_IHostToFfmpegDomainConverter,
    &IID_IImage,
    &IID_IInputPin,
    &IID_IMidiSynthSource,
    &IID_IMockInputPin,
    &IID_IMockNode,
    &IID_INegotiableFilter,
    &IID_INode,
    &IID_INodeHashInvalidation,
    &IID_INodePropertyPolicy,
    &IID_INodeStateDriver,
    &IID_INodeStateObserver,
    &IID_INullDomain,
    &IID_IOutputPin,
    &IID_IPlaceholderSource,
    &IID_IRequestListExecutor,
    &IID_IRequestListProcessor,
    &IID_IRequestMapper,
    &IID_IRequestProcessor,
    &IID_IResourceDomain,
    &IID_IResourceReservation,
    &IID_ISamplerSource,
    &IID_ISource,
    &IID_IStatePropagator,
    &IID_ITaskCancellationToken,
    &IID_ITaskExecutorDomain,
    &IID_ITaskExecutorReservation,
    &IID_ITimelineDelegate,
    &IID_IUpstreamSwitch,
    &IID_IVideoFrameRateConverter,
    &IID_IVst3Host,
    &IID_IVst3InstrumentSource,
};

}  // namespace kestrel
