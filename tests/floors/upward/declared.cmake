# What kr4_write_floors writes for a tree of two floors, low and high.
set(KR4_FLOORS "low;high")
set(KR4_COMPONENTS "low;high")
set(KR4_COMPONENT_low_FOLDER "low")
set(KR4_COMPONENT_low_DEPS "")
set(KR4_COMPONENT_high_FOLDER "high")
set(KR4_COMPONENT_high_DEPS "low")
