// Diagnostic names of the nodes a realization builds for spans and slices, given afresh from a
// graph's retained records. Names are never used to find nodes.
//
//   trunk source             its trunk name
//   clip span source         span_source_name: "{label}[{clip}]", or "{label}[{clip}:{track}]" off track 0
//   fill sources             "PlaceholderFill[v{n}]" (video fill n), "PlaceholderFill[a{n}]" (audio silence n)
//   shared-trunk splitter    "AudioChannelSplitter[{n}]"
//   chain nodes              "FfmpegVideoScaler[{n}]", "ClipAudioMixer[{n}]" (any IAudioMixer), else
//                            "Converter[{n}]", n one counter over the whole pass
//   span switches            "DownstreamSwitch(video)[{n}]", "DownstreamSwitch(audio)[{n}]"
//   audio slice i's mixer    "AudioMixer[{i}]"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

class INode;
struct SurgeryMap;

namespace realize_graph {

// "{label}[{clip_position}]" on track 0, else "{label}[{clip_position}:{track_index}]".
std::string span_source_name(std::string_view label, std::size_t clip_position, std::int32_t track_index);

// The chain-node name of the node (IFfmpegVideoScaler first, then IAudioMixer, else a converter);
// the counter steps by one.
std::string classify_span_node_name(const std::shared_ptr<INode>& node, std::uint64_t& counter);

// Every span- and slice-owned node of the records with its name, in naming order: per video slice
// input its sources and span branch, per audio slice input the same with the splitter, then the
// video slices' own nodes, then each audio slice's mixer and branch nodes. Spans met again keep
// their first names; spans without a record are passed over.
std::vector<std::pair<Uuid, std::string>> derive_span_node_names(const SurgeryMap& map);

}  // namespace realize_graph

}  // namespace kestrel
