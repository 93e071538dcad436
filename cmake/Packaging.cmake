# Installation the Debian way and the Debian packages (`make deb`, CPack).
#
# Three install components, one package each:
#   service  model-classification-service: the service, model-classify,
#            model_client, their man pages and one under the package's
#            name, the .proto schemas, the shipped knowledge files, the
#            systemd unit and its flags in /etc/default, which keep the
#            service on loopback
#   proxy    model-classification-service-proxy: the nginx site in front of
#            it, with the limits of deploy/local/cluster (the same files)
#   dev      libmodelclassify-dev: the modelclassify library, its header and
#            CMake package configuration (library/CMakeLists.txt)
# `cmake --install BUILD [--prefix PREFIX]` installs all three.

set(package_name model-classification-service)
set(package_data_dir ${CMAKE_INSTALL_DATADIR}/${package_name})

install(TARGETS model_classification_service model_client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT service)
# Under its import path, so that protoc -I PREFIX/share/model-classification-service/proto
# finds it as models/proto/models.proto.
install(FILES models/proto/models.proto models/proto/grouping.proto models/proto/explanation.proto
  DESTINATION ${package_data_dir}/proto/models/proto COMPONENT service)
# The shipped knowledge, as `-knowledge builtin` has it built in: to read, to
# copy as the start of a site's own file, and to check with
# `model-classify --check-knowledge`.
install(FILES knowledge/knowledge.schema.json knowledge/data/models-dev.json knowledge/data/curated.json
  DESTINATION ${package_data_dir}/knowledge COMPONENT service)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name} COMPONENT service)

# Man pages made by help2man from each binary's help and version text, at
# build time; deploy/man/*.h2m add what the help does not say.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages)
  foreach(entry "model_classification_service|-h|"
                "model-classify|--help|"
                "model_client|-h|")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 help_option)
    list(GET entry 2 extra)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    # The binary runs by its bare name, so that the usage text names no build path.
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
        ${HELP2MAN} --no-info ${extra} --help-option=${help_option} --version-string=${PROJECT_VERSION}
        --include=${PROJECT_SOURCE_DIR}/deploy/man/${program}.h2m --output=${PROJECT_BINARY_DIR}/man/${program}.1
        ${program}
      COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${program}.1
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/deploy/man/${program}.h2m
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
else()
  set(man_pages)
  message(STATUS "help2man not found: no man pages of the commands (scripts/install-deps deb installs it)")
endif()
# The page under the package's name is written by hand: it tells how the
# packages run the service, which no help text says.
set(package_page ${PROJECT_BINARY_DIR}/man/${package_name}.1)
configure_file(deploy/man/${package_name}.1.in ${PROJECT_BINARY_DIR}/man-source/${package_name}.1 @ONLY)
add_custom_command(OUTPUT ${package_page}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/man-source/${package_name}.1 ${package_page}
  COMMAND gzip -9nf ${package_page}
  DEPENDS ${PROJECT_BINARY_DIR}/man-source/${package_name}.1
  COMMENT "Man page of ${package_name}"
  VERBATIM)
list(APPEND man_pages ${package_page}.gz)
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service)

# The systemd unit names the binary where this installation puts it, and the
# files of /etc live there for the system prefix /usr (as in the packages),
# else under the prefix: both are decided when installing, since
# `cmake --install --prefix` may choose another prefix than the configured one.
set(set_etc_dir [[
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(ETC_DIR /etc)
  else()
    set(ETC_DIR ${CMAKE_INSTALL_PREFIX}/etc)
  endif()
]])
install(CODE "
  set(unit_template \"${PROJECT_SOURCE_DIR}/deploy/debian/${package_name}.service.in\")
  set(unit_file \"${PROJECT_BINARY_DIR}/deploy/${package_name}.service\")
  set(defaults_file \"${PROJECT_SOURCE_DIR}/deploy/debian/${package_name}.default\")
  set(bin_subdir \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT service)
install(CODE "${set_etc_dir}" COMPONENT service)
install(CODE [[
  set(BIN_DIR ${CMAKE_INSTALL_PREFIX}/${bin_subdir})
  configure_file(${unit_template} ${unit_file} @ONLY)
  file(INSTALL ${unit_file} DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  file(INSTALL ${defaults_file} DESTINATION ${ETC_DIR}/default RENAME model-classification-service)
]] COMPONENT service)

# The front: the site in sites-available, enabled by a link in sites-enabled
# that goes with the package, and the limits as snippets, which the site
# includes (and deploy/local/cluster too).
install(CODE "
  set(nginx_source \"${PROJECT_SOURCE_DIR}/deploy/nginx\")
  set(enabled_link \"${PROJECT_BINARY_DIR}/deploy/sites-enabled/${package_name}\")" COMPONENT proxy)
install(CODE "${set_etc_dir}" COMPONENT proxy)
install(CODE [[
  file(INSTALL ${nginx_source}/sites-available/model-classification-service
    DESTINATION ${ETC_DIR}/nginx/sites-available)
  file(INSTALL
    ${nginx_source}/snippets/model-classification-service-zones.conf
    ${nginx_source}/snippets/model-classification-service-grpc.conf
    ${nginx_source}/snippets/model-classification-service-http.conf
    DESTINATION ${ETC_DIR}/nginx/snippets)
  get_filename_component(link_dir ${enabled_link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ../sites-available/model-classification-service ${enabled_link} SYMBOLIC)
  file(INSTALL ${enabled_link} DESTINATION ${ETC_DIR}/nginx/sites-enabled)
]] COMPONENT proxy)

# The packages. cpack installs what is built and builds nothing itself: left
# to it, its install step would build every target of the tree (tests and
# benchmarks too) one at a time; `make deb` builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Model classification service developers")
set(CPACK_PACKAGE_CONTACT "Model classification service developers <maintainers@localhost>")
# The package installs with the prefix /usr, whatever the build's own
# prefix; staged through DESTDIR, so that /etc/default lands in the package.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service proxy dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME ${package_name})
set(CPACK_DEBIAN_SERVICE_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS model-classification-service-proxy)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
  "Classifies descriptions of AI language models over gRPC and HTTP\n\
The service derives provider, series, type, variant, version, capabilities\n\
and context size of each model it is sent, from fixed tables and rules, and\n\
answers with a tree or flat groups. It offers gRPC health checking and server\n\
reflection, the same calls as JSON over HTTP with a page and metrics, and\n\
runs as a hardened systemd service on loopback only: the package\n\
model-classification-service-proxy lets the network in. Also:\n\
model-classify, the same classification without a server, and model_client.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
  ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)

set(CPACK_DEBIAN_PROXY_PACKAGE_NAME ${package_name}-proxy)
set(CPACK_DEBIAN_PROXY_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PROXY_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PROXY_PACKAGE_DEPENDS "nginx (>= 1.22), ${package_name} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PROXY_DESCRIPTION
  "nginx front of the model classification service\n\
An nginx site that lets clients on the network reach the service, which\n\
listens on loopback: gRPC on port 8091 and JSON over HTTP on port 8081, with\n\
limits on what one client may send (calls a second, connections, streams,\n\
header sizes, stalls) that keep HTTP/2 floods such as rapid reset away from\n\
the service.")
set(CPACK_DEBIAN_PROXY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/proxy/conffiles
  ${PROJECT_SOURCE_DIR}/deploy/debian/proxy/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/proxy/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmodelclassify-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libprotobuf-dev (>= 3.21), libicu-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Model classification as a static C++ library\n\
The modelclassify library classifies descriptions of AI language models in\n\
process, as the model classification service does, behind one header, with\n\
a CMake package configuration (find_package(modelclassify)).")
include(CPack)
