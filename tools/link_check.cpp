// The program a layer's link check builds: every object of the layer, linked
// with the layers below it, around this empty entry point.
int main() {
    return 0;
}
