// Qt glue: placeholder until the event wiring lands.
namespace portlark {}
