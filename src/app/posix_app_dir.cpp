// placeholder: the program folder lookup lands with the settings reader
namespace portlark {}
