// OpenGL for the engine layer: the compatibility context GLFW makes on X11, with every
// entry point from the system library (GL 1.5 buffers and GL 2.0 shaders included).
// Include this before anything that pulls in GL itself (GLFW's header does).
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
