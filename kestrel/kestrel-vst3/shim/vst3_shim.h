// The VST3 native shim: plain C functions over the VST3 SDK's hosting interfaces, for the
// bridge (vst3_bridge.hpp) and the scan program. Two opaque records: vst3_module (one opened
// bundle) and vst3_instance (one audio processor of it with its edit controller).
//
// Results are 0 for success and -1 for failure; the two creating functions return null and
// write their failure text into the caller's buffer (at most capacity - 1 bytes, then a NUL;
// nothing for a null buffer or capacity 0). Other failures leave a text in the instance,
// returned by vst3_instance_error. A null instance gives -1 (0 for the counting queries).
//
// Planes: non-interleaved float channels, one pointer per channel. The plane arrays of
// vst3_process hold VST3_SHIM_MAX_PLANES entries; a null entry (or a missing input array) gives
// the plug-in a scratch plane: silent and flagged silent on input, discarded on output. Blocks
// above the activated maximum are refused, so the plug-in never runs past a scratch plane.
//
// Threads: calls on one instance must not overlap; different instances may run at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VST3_SHIM_MAX_PLANES 16
#define VST3_SHIM_CLASS_RECORD_SIZE 609

typedef struct vst3_module vst3_module;
typedef struct vst3_instance vst3_instance;

typedef struct vst3_param_info {
    uint32_t id;
    char title[128];
    char units[32];
    double default_value;
    int32_t step_count;
    int32_t can_automate;
    int32_t is_bypass;
    int32_t read_only;
} vst3_param_info;

typedef struct vst3_transport {
    double sample_rate;
    int64_t position;
    double tempo;
    int32_t numerator;
    int32_t denominator;
    int32_t playing;
} vst3_transport;

typedef struct vst3_param_point {
    uint32_t id;
    double value;
    int32_t offset;
} vst3_param_point;

typedef struct vst3_note_event {
    int32_t kind;  // 0: note-on; anything else: note-off
    int32_t offset;
    int16_t pitch;
    int16_t channel;
    float velocity;
} vst3_note_event;

vst3_module* vst3_module_open(const char* bundle_path, char* error, uint64_t error_capacity);
void vst3_module_release(vst3_module* module);
int32_t vst3_module_class_count(const vst3_module* module);
// Fills the 609-byte class record: uid (33 bytes), name (128), vendor (128), version (64),
// category (64), subcategories (128), sdk version (64), each NUL-terminated and cut.
int32_t vst3_module_class_info(const vst3_module* module, int32_t index, char* record);

vst3_instance* vst3_instance_create(vst3_module* module, const char* class_uid, int32_t channels, char* error,
                                    uint64_t error_capacity);
void vst3_instance_release(vst3_instance* instance);
int32_t vst3_instance_activate(vst3_instance* instance, int32_t max_block, double sample_rate);
int32_t vst3_instance_deactivate(vst3_instance* instance);
int32_t vst3_process(vst3_instance* instance, const float* const* inputs, float* const* outputs,
                     int32_t frames, const vst3_transport* transport, const vst3_param_point* points,
                     int32_t point_count, const vst3_note_event* events, int32_t event_count);
const char* vst3_instance_error(const vst3_instance* instance);
int32_t vst3_instance_bus_channels(const vst3_instance* instance, int32_t input);
int32_t vst3_instance_param_count(const vst3_instance* instance);
int32_t vst3_instance_param_info(vst3_instance* instance, int32_t index, vst3_param_info* out);
int32_t vst3_instance_param_set(vst3_instance* instance, uint32_t id, double value);
int32_t vst3_instance_param_string(vst3_instance* instance, uint32_t id, double value, char* text,
                                   uint64_t capacity);
int32_t vst3_instance_set_state(vst3_instance* instance, const uint8_t* component, uint64_t component_length,
                                const uint8_t* controller, uint64_t controller_length);

#ifdef __cplusplus
}
#endif
