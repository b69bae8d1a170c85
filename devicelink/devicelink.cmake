# The device link: SysEx codecs, worker threads, the port observer and the field trace.
add_library(vqn_devicelink STATIC
    sysexprotocol.h
    sysexcodec.h sysexcodec.cpp
    sysexstreamcutter.h sysexstreamcutter.cpp
    intervalthread.h intervalthread.cpp
    midireceivethread.h midireceivethread.cpp
    outthread.h outthread.cpp
    usbbulkportobserver.h usbbulkportobserver.cpp
    driverabi32.cpp
    tracerecorder.h tracerecorder.cpp
    commandid.h enginelink.h)
# What the engine builds on: the codecs, the protocol's bytes, the send worker, the observer and the trace.
vqn_public_headers(vqn_devicelink HEADERS commandid.h enginelink.h outthread.h sysexcodec.h sysexprotocol.h
                   tracerecorder.h usbbulkportobserver.h)
target_link_libraries(vqn_devicelink PUBLIC vqn_driverapi vqn_primitives Qt5::Core)
vqn_warnings(vqn_devicelink)
