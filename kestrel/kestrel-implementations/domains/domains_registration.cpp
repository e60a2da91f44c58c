/*
 * Connects the domain classes to the object system in one pass: first the casts from each concrete
 * class to its interfaces, then the constructors by interface identifier, and last the optional
 * host cache. The pass runs once per process, however many callers there are.
 */
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/domains/ffmpeg_host.hpp"
#include "kestrel/kestrel-implementations/domains/host_cache.hpp"
#include "kestrel/kestrel-implementations/domains/host_memory.hpp"
#include "kestrel/kestrel-implementations/domains/task_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

void register_domains() {
    // A concurrent caller waits here until the first one has finished, so register_domains does
    // not return with the tables half filled.
    static std::once_flag once;
    std::call_once(once, [] {
        // The concrete class comes first and its interfaces follow. Reservations and task slots
        // need casts too, although the constructor table below lists domains only. For the FFmpeg
        // and host cache classes the interfaces match the identifier arrays that their
        // query_interface searches.
        register_casts<TaskExecutorDomain, IResourceDomain, ITaskExecutorDomain>();
        register_casts<TaskExecutorReservation, IResourceReservation, ITaskExecutorReservation>();
        register_casts<TaskSlot, ITaskCancellationToken>();
        register_casts<HostMemoryLedgerDomain, IResourceDomain, IHostMemoryLedgerDomain>();
        register_casts<HostMemoryLedgerReservation, IResourceReservation, IHostMemoryLedgerReservation>();
        register_casts<HostHeapAllocatorDomain, IResourceDomain, IHostHeapAllocatorDomain>();
        register_casts<HostHeapAllocation, IResourceReservation, IHostHeapAllocation>();
        register_casts<NullDomain, IResourceDomain>();
        register_casts<HostCacheDomain, IResourceDomain, ICache, IHostCacheDomain>();
        register_casts<FfmpegHostDomain, IResourceDomain, IFfmpegHostDomain>();
        register_casts<FfmpegHostMemoryReservation, IResourceReservation, IFfmpegHostMemoryReservation>();

        // The real constructors replace the class table's stand-ins; the domain identifiers are
        // already registered with the manager, except the host cache's.
        static const ConstructorRegistration kClasses[] = {
            {&IID_ITaskExecutorDomain, &construct_taskexecutordomain},
            {&IID_IHostMemoryLedgerDomain, &construct_hostmemoryledgerdomain},
            {&IID_IHostHeapAllocatorDomain, &construct_hostheapallocatordomain},
            {&IID_IResourceDomain, &construct_nulldomain},
            {&IID_IHostCacheDomain, &construct_hostcachedomain},
            {&IID_IFfmpegHostDomain, &construct_ffmpeghostdomain},
        };
        for (const ConstructorRegistration& registration : kClasses) register_constructor(registration);
        // This comes after the loop, so the host cache's constructor is already in place when the
        // manager learns its identifier.
        register_host_cache_domain();
    });
}

}  // namespace kestrel
